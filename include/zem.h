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
 * Two ways in. The first calls (zem_compress, zem_decompress, ...) take a
 * settings struct or a thread count and stay as they are. The context calls
 * (zem_cctx_*, zem_dctx_*) hold their parameters in an opaque context set one
 * at a time, so a parameter can be added later without changing a struct a
 * caller compiled against; they also write into the caller's buffers, bound
 * what a decompression may take, and keep the detail of their last failure.
 * zem(3) describes every call.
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

/* The kit's version this header belongs to; zem_version_number() gives the
 * library's, so a program can tell which one it runs with. */
#define ZEM_VERSION_MAJOR 0
#define ZEM_VERSION_MINOR 2
#define ZEM_VERSION_PATCH 0
#define ZEM_VERSION_NUMBER (ZEM_VERSION_MAJOR * 10000 + ZEM_VERSION_MINOR * 100 + ZEM_VERSION_PATCH)

typedef enum zem_status {
    ZEM_OK = 0,
    ZEM_INVALID_ARGUMENT = 1, /* a null pointer or a setting out of range */
    ZEM_DAMAGED = 2,          /* the input is not a compressed file, or is damaged */
    ZEM_NO_MEMORY = 3,        /* the system refused memory */
    ZEM_TOO_LARGE = 4,        /* a one-stream file holds less than 2 GiB: use framed */
    ZEM_READ_FAILED = 5,      /* a stream's read function reported an error */
    ZEM_WRITE_FAILED = 6,     /* a stream's write function reported an error */
    /* Returned by the context calls only; new values are added at the end. */
    ZEM_OVER_MEMORY_LIMIT = 7, /* decoding the file needs more than the memory limit */
    ZEM_OVER_OUTPUT_LIMIT = 8, /* the file stands for more bytes than the maximum output */
    ZEM_OUTPUT_TOO_SMALL = 9   /* the caller's buffer cannot hold the result */
} zem_status;

/* A sentence describing the status, never NULL. */
ZEM_API const char* zem_status_text(zem_status status);

/* The kit's version, such as "0.2.0". */
ZEM_API const char* zem_version(void);

/* The same as a number, MAJOR * 10000 + MINOR * 100 + PATCH (ZEM_VERSION_NUMBER). */
ZEM_API unsigned zem_version_number(void);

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
 * `threads` decodes that many blocks of a framed file at once (0 = all cores).
 * It decodes under the default memory limit (2304 MiB per thread) and no
 * output limit; a file that needs more memory than that returns ZEM_NO_MEMORY,
 * so this call gives only the statuses it always gave. The same holds for
 * zem_decompress_stream. */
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

/* ---- Contexts -------------------------------------------------------------
 *
 * A context holds parameters and the detail of its last failure. It is made
 * with its parameters at the defaults, which are the zem program's (and those
 * of zem_default_settings). One thread at a time may use a context; contexts
 * share nothing, so threads may each use their own. A context may be used for
 * any number of calls, and its parameters stay until set again or reset.
 *
 * Setting a parameter checks it: an unknown parameter or a value out of its
 * range returns ZEM_INVALID_ARGUMENT and leaves the context as it was. The
 * numbers of the parameters are fixed and never reused. */

typedef struct zem_cctx zem_cctx;
typedef struct zem_dctx zem_dctx;

typedef enum zem_file_kind {
    ZEM_ONE_STREAM_FILE = 0, /* the bare one-stream file: inputs under 2 GiB */
    ZEM_FRAMED_FILE = 1      /* the framed file */
} zem_file_kind;

typedef enum zem_cparameter {
    ZEM_C_ORDER_PLUS_ONE = 1,   /* model order + 1, 0..2048 (default 257), as zem's /o */
    ZEM_C_MEMORY_MEGABYTES = 2, /* context tree budget per block, 1..2047 (default 1024) */
    ZEM_C_SSE_DEPTH = 3,        /* ranks through a secondary stage, 0..255 (default 5) */
    ZEM_C_BLOCK_MEGABYTES = 4,  /* framed: block size, 0..2047; 0 (default): a buffer
                                   split among the threads, 64 MB blocks for a stream */
    ZEM_C_THREADS = 5,          /* framed: blocks at once, 0 = all cores, 1..256 (default 1) */
    ZEM_C_FILE_KIND = 6         /* a zem_file_kind (default ZEM_FRAMED_FILE) */
} zem_cparameter;

typedef enum zem_dparameter {
    ZEM_D_THREADS = 101,                /* framed: blocks decoded at once, 0 = all cores,
                                           1..256 (default 1) */
    ZEM_D_MEMORY_LIMIT_MEGABYTES = 102, /* MiB the decoding may take for everything its
                                          blocks hold, 1..2^40; 0 (default): 2304 MiB
                                          per thread */
    ZEM_D_MAX_OUTPUT_BYTES = 103        /* the most bytes a file may stand for,
                                           1..2^63-1; 0 (default): no limit */
} zem_dparameter;

/* Makes a context with the default parameters; NULL when memory is refused. */
ZEM_API zem_cctx* zem_cctx_create(void);
/* Releases a context; NULL is fine. */
ZEM_API void zem_cctx_free(zem_cctx* cctx);
ZEM_API zem_status zem_cctx_set_parameter(zem_cctx* cctx, zem_cparameter parameter, int64_t value);
ZEM_API zem_status zem_cctx_get_parameter(const zem_cctx* cctx, zem_cparameter parameter,
                                          int64_t* value);
/* Puts every parameter back to its default. */
ZEM_API void zem_cctx_reset(zem_cctx* cctx);

ZEM_API zem_dctx* zem_dctx_create(void);
ZEM_API void zem_dctx_free(zem_dctx* dctx);
ZEM_API zem_status zem_dctx_set_parameter(zem_dctx* dctx, zem_dparameter parameter, int64_t value);
ZEM_API zem_status zem_dctx_get_parameter(const zem_dctx* dctx, zem_dparameter parameter,
                                          int64_t* value);
ZEM_API void zem_dctx_reset(zem_dctx* dctx);

/* The most bytes a compressed file of `input_size` bytes can take, of either
 * kind and with any parameters: a buffer this large always holds what
 * zem_cctx_compress_into writes. 0 when that number does not fit a size_t. */
ZEM_API size_t zem_compress_bound(size_t input_size);

/* Compresses into the caller's `output` of `output_capacity` bytes and sets
 * `*written`. ZEM_OUTPUT_TOO_SMALL when the file does not fit (then the
 * buffer's contents are unspecified); a capacity of zem_compress_bound(input_size)
 * always suffices. */
ZEM_API zem_status zem_cctx_compress_into(zem_cctx* cctx, const void* input, size_t input_size,
                                          void* output, size_t output_capacity, size_t* written);
/* Compresses into a buffer the library allocates; release it with zem_free. */
ZEM_API zem_status zem_cctx_compress(zem_cctx* cctx, const void* input, size_t input_size,
                                     uint8_t** output, size_t* output_size);
/* Compresses a stream into a framed file, whatever ZEM_C_FILE_KIND says (a
 * one-stream file needs its input's length first). */
ZEM_API zem_status zem_cctx_compress_stream(zem_cctx* cctx, zem_read_function read,
                                            void* read_context, zem_write_function write,
                                            void* write_context);

/* Where the bits go: the cost in bits of every byte of `input`, under the
 * context's settings, into `costs` (input_size floats). A byte's cost is what
 * its coding took of the coder's range, -log2 of the share it kept, over all
 * its decisions exactly as coded: in a one-stream file the costs of bytes 1 to
 * N-1 sum to the coded stream's bits less the final flush (32 to 40 bits), and
 * the first byte, kept as it is in the header, costs 8. In a framed file each
 * coded frame's bytes are costed so, and a stored frame's cost 8 each; the
 * records around the frames are not counted. `compressed_size`, when not NULL,
 * receives the length of the file the same settings write. */
ZEM_API zem_status zem_cctx_byte_costs(zem_cctx* cctx, const void* input, size_t input_size,
                                       float* costs, size_t* compressed_size);

/* Decompresses either kind of file into the caller's `output` and sets
 * `*written`. The length the file stands for is read from its header or
 * records first: when it passes `output_capacity`, the call returns
 * ZEM_OUTPUT_TOO_SMALL before decoding anything (zem_decompressed_size gives
 * the length to allocate). On any failure the buffer's contents are unspecified. */
ZEM_API zem_status zem_dctx_decompress_into(zem_dctx* dctx, const void* input, size_t input_size,
                                            void* output, size_t output_capacity, size_t* written);
/* Decompresses into a buffer the library allocates; release it with zem_free. */
ZEM_API zem_status zem_dctx_decompress(zem_dctx* dctx, const void* input, size_t input_size,
                                       uint8_t** output, size_t* output_size);
/* Decompresses either kind of file from a stream, under the context's limits. */
ZEM_API zem_status zem_dctx_decompress_stream(zem_dctx* dctx, zem_read_function read,
                                              void* read_context, zem_write_function write,
                                              void* write_context);

/* The last decompression on `dctx`: returns its status (ZEM_OK before any),
 * and, for any pointer not NULL, where it failed and why. `frame` is the
 * 1-based frame of a framed file, 0 for a one-stream file or a framed file's
 * head or end; `offset` the byte offset in the compressed file of that frame's
 * record (or of the fault in a one-stream file); `reason` a sentence owned by
 * the context, valid until its next call, "" when there was none. For a limit
 * the reason gives both sides: "... needs N MB; the limit is M MB" for memory,
 * "... needs N bytes; the limit is M bytes" for output. */
ZEM_API zem_status zem_dctx_last_failure(const zem_dctx* dctx, uint64_t* frame, uint64_t* offset,
                                         const char** reason);

#ifdef __cplusplus
}
#endif

#endif /* ZEM_H */
