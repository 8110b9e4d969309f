/* The context calls of the zem library: a compression context with its
 * parameters set one by one, a file written into a buffer of
 * zem_compress_bound's size, decompressed into a buffer of exactly the size the
 * file announces under a memory limit, and then a damaged copy whose failure
 * the decompression context describes. With FILE it compresses that file's
 * bytes, without it a text of its own. Exits 0 when every step went as shown.
 *
 *   cc contexts.c $(pkg-config --cflags --libs zem) -o contexts
 *   ./contexts [FILE]
 */
#include <zem.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* step, zem_status status) {
    fprintf(stderr, "%s: %s\n", step, zem_status_text(status));
    return 1;
}

/* The bytes to compress: FILE's, or a few lines of text. */
static unsigned char* input_bytes(int argc, char** argv, size_t* size) {
    if (argc < 2) {
        const char* line = "It was the best of times, it was the worst of times.\n";
        *size = 40 * strlen(line);
        unsigned char* text = malloc(*size);
        for (size_t i = 0; text && i < 40; ++i) memcpy(text + i * strlen(line), line, strlen(line));
        return text;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) return NULL;
    unsigned char* data = NULL;
    size_t used = 0, capacity = 0, got;
    do {
        if (used == capacity) {
            capacity = capacity ? capacity * 2 : 1 << 16;
            unsigned char* larger = realloc(data, capacity);
            if (!larger) break;
            data = larger;
        }
        got = fread(data + used, 1, capacity - used, f);
        used += got;
    } while (got > 0);
    fclose(f);
    *size = used;
    return data;
}

int main(int argc, char** argv) {
    size_t size = 0;
    unsigned char* input = input_bytes(argc, argv, &size);
    if (!input) {
        fprintf(stderr, "cannot read the input\n");
        return 1;
    }
    printf("zem %s (%u)\n", zem_version(), zem_version_number());

    /* A framed file of order 6 with a 64 MB budget, on two threads. */
    zem_cctx* cctx = zem_cctx_create();
    zem_dctx* dctx = zem_dctx_create();
    if (!cctx || !dctx) return fail("contexts", ZEM_NO_MEMORY);
    zem_status status;
    if ((status = zem_cctx_set_parameter(cctx, ZEM_C_ORDER_PLUS_ONE, 7)) != ZEM_OK ||
        (status = zem_cctx_set_parameter(cctx, ZEM_C_MEMORY_MEGABYTES, 64)) != ZEM_OK ||
        (status = zem_cctx_set_parameter(cctx, ZEM_C_THREADS, 2)) != ZEM_OK ||
        (status = zem_cctx_set_parameter(cctx, ZEM_C_FILE_KIND, ZEM_FRAMED_FILE)) != ZEM_OK)
        return fail("parameters", status);
    /* A value out of range is refused and changes nothing. */
    if (zem_cctx_set_parameter(cctx, ZEM_C_SSE_DEPTH, 1000) != ZEM_INVALID_ARGUMENT)
        return fail("a depth of 1000", ZEM_OK);

    /* Compressed into a buffer of our own, which the bound makes large enough. */
    size_t capacity = zem_compress_bound(size), packed_size = 0;
    uint8_t* packed = malloc(capacity ? capacity : 1);
    if (!packed) return fail("buffer", ZEM_NO_MEMORY);
    status = zem_cctx_compress_into(cctx, input, size, packed, capacity, &packed_size);
    if (status != ZEM_OK) return fail("compress", status);

    /* Decompressed into a buffer of the announced size, under a 512 MB limit. */
    uint64_t announced = 0;
    status = zem_decompressed_size(packed, packed_size, &announced);
    if (status != ZEM_OK) return fail("size", status);
    if ((status = zem_dctx_set_parameter(dctx, ZEM_D_MEMORY_LIMIT_MEGABYTES, 512)) != ZEM_OK)
        return fail("limit", status);
    uint8_t* unpacked = malloc(announced ? (size_t)announced : 1);
    size_t unpacked_size = 0;
    if (!unpacked) return fail("buffer", ZEM_NO_MEMORY);
    status = zem_dctx_decompress_into(dctx, packed, packed_size, unpacked, (size_t)announced,
                                      &unpacked_size);
    if (status != ZEM_OK) return fail("decompress", status);
    int same = unpacked_size == size && (size == 0 || memcmp(unpacked, input, size) == 0);
    printf("%zu -> %zu bytes (bound %zu), %s\n", size, packed_size, capacity,
           same ? "round trip exact" : "MISMATCH");

    /* A damaged copy: the context says where and why. */
    int told = 0;
    if (packed_size > 40) {
        packed[packed_size / 2] ^= 0x20;
        status = zem_dctx_decompress_into(dctx, packed, packed_size, unpacked, (size_t)announced,
                                          &unpacked_size);
        uint64_t frame = 0, offset = 0;
        const char* reason = "";
        zem_dctx_last_failure(dctx, &frame, &offset, &reason);
        printf("damaged copy: %s; frame %" PRIu64 " at byte %" PRIu64 ": %s\n",
               zem_status_text(status), frame, offset, reason);
        told = status == ZEM_DAMAGED && reason[0] != '\0';
    }

    free(input);
    free(packed);
    free(unpacked);
    zem_cctx_free(cctx);
    zem_dctx_free(dctx);
    return same && (told || packed_size <= 40) ? 0 : 1;
}
