/* zem.h as zemkit 0.2.0 shipped it, kept unchanged: tests/abi/old_calls.c is
 * built against it and run with the library of today, so that a program
 * written for it keeps building and running. Never edit this copy. */

/* zem as a library: compress and decompress buffers and streams from C or C++.
 *
 * The interface is small and meant to stay: plain C types, a settings struct
 * with defaults, status codes with a text for each. Every call owns its run and
 * there is no global state, so threads may call it at once. Input that is not
 * a compressed file, or is damaged, returns ZEM_DAMAGED: never a crash, never
 * an abort.
 *
 * Two kinds of compressed file, the same as the zem program writes and reads:
 * the framed file (the default: checksums, stored frames, blocks coded on
 * several threads, any length, streamed, files one after another decoding as
 * one) and the bare one-stream file (inputs under 2 GiB, held whole in memory,
 * no checksum). The decompressing calls tell them apart by their first four
 * bytes. docs/format.md describes both.
 *
 * Build:  cc prog.c $(pkg-config --cflags --libs zem)
 *    or:  find_package(zemkit) and target_link_libraries(prog zemkit::zem)
 */
#ifndef ZEM_H
#define ZEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZEM_API __attribute__((visibility("default")))
#else
#define ZEM_API
#endif

typedef enum zem_status {
    ZEM_OK = 0,
    ZEM_INVALID_ARGUMENT = 1, /* a null pointer or a setting out of range */
    ZEM_DAMAGED = 2,          /* the input is not a compressed file, or is damaged */
    ZEM_NO_MEMORY = 3,        /* the system refused memory */
    ZEM_TOO_LARGE = 4,        /* a one-stream file holds less than 2 GiB: use framed */
    ZEM_READ_FAILED = 5,      /* a stream's read function reported an error */
    ZEM_WRITE_FAILED = 6      /* a stream's write function reported an error */
} zem_status;

/* A sentence describing the status, never NULL. */
ZEM_API const char* zem_status_text(zem_status status);

/* The kit's version, such as "0.2.0". */
ZEM_API const char* zem_version(void);

typedef struct zem_settings {
    int order_plus_one;   /* model order + 1, 0..2048 (default 257) */
    int memory_megabytes; /* context tree budget per block, 1..2047 (default 1024) */
    int sse_depth;        /* ranks through a secondary stage, 0..255 (default 5) */
    int framed;           /* 1: a framed file (default); 0: the bare one-stream file */
    int block_megabytes;  /* framed: block size, 1..2047; 0 (default): a buffer split
                             among the threads, 64 MB blocks for a stream */
    int threads;          /* framed: blocks at once, 0 = all cores, 1..256 (default 1) */
} zem_settings;

/* Fills `settings` with the defaults of the zem program. */
ZEM_API void zem_default_settings(zem_settings* settings);

/* Compresses `input_size` bytes into a buffer the library allocates; release it
 * with zem_free. `settings` may be NULL for the defaults. */
ZEM_API zem_status zem_compress(const void* input, size_t input_size, const zem_settings* settings,
                                uint8_t** output, size_t* output_size);

/* Decompresses either kind of file into a buffer the library allocates;
 * `threads` decodes that many blocks of a framed file at once (0 = all cores). */
ZEM_API zem_status zem_decompress(const void* input, size_t input_size, int threads,
                                  uint8_t** output, size_t* output_size);

/* Releases a buffer returned by zem_compress or zem_decompress; NULL is fine. */
ZEM_API void zem_free(void* buffer);

/* The decompressed size of a compressed file, read from its header (one-stream)
 * or from its frame records (framed; the whole file must be given). Nothing is
 * decoded, so the size is only as trustworthy as the file. */
ZEM_API zem_status zem_decompressed_size(const void* input, size_t input_size, uint64_t* size);

/* Streams. The read function fills up to `size` bytes and returns how many, 0 at
 * the end of the input and (size_t)-1 on an error; the write function takes
 * all `size` bytes and returns 0, or anything else on an error. */
typedef size_t (*zem_read_function)(void* context, void* buffer, size_t size);
typedef int (*zem_write_function)(void* context, const void* data, size_t size);

/* Compresses everything `read` gives into a framed file (whatever
 * settings->framed says), block by block: memory stays bounded by threads x
 * (block + memory budget) whatever the input's length. */
ZEM_API zem_status zem_compress_stream(zem_read_function read, void* read_context,
                                       zem_write_function write, void* write_context,
                                       const zem_settings* settings);

/* Decompresses either kind of file from `read`; a framed file block by block,
 * each written as soon as it is done and checked, a one-stream file whole. */
ZEM_API zem_status zem_decompress_stream(zem_read_function read, void* read_context,
                                         zem_write_function write, void* write_context,
                                         int threads);

#ifdef __cplusplus
}
#endif

#endif /* ZEM_H */
