/* A program written for zemkit 0.2.0's zem.h (the copy beside this file), built
 * and run against today's libzem: every call of that header, with the struct
 * and statuses as it declared them, must still link, behave and round-trip.
 * Exits 0 and prints "old calls: round trip exact" only when all do. */
#include "zem_h_0_2.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                \
            exit(1);                                                                               \
        }                                                                                          \
    } while (0)

/* A stream over a buffer, a few bytes a call, and one into a growing buffer. */
typedef struct {
    const uint8_t* data;
    size_t size, at;
} reader;
typedef struct {
    uint8_t* data;
    size_t size, capacity;
} writer;

static size_t read_some(void* context, void* buffer, size_t size) {
    reader* r = context;
    size_t n = r->size - r->at;
    if (n > size) n = size;
    if (n > 333) n = 333;
    memcpy(buffer, r->data + r->at, n);
    r->at += n;
    return n;
}

static int write_all(void* context, const void* data, size_t size) {
    writer* w = context;
    if (w->size + size > w->capacity) {
        size_t capacity = (w->size + size) * 2;
        uint8_t* larger = realloc(w->data, capacity);
        if (!larger) return -1;
        w->data = larger;
        w->capacity = capacity;
    }
    memcpy(w->data + w->size, data, size);
    w->size += size;
    return 0;
}

int main(void) {
    char text[20000];
    size_t length = 0;
    for (int i = 0; length + 40 < sizeof text; ++i)
        length += (size_t)sprintf(text + length, "line %d of an old caller's text\n", i % 37);

    CHECK(zem_version() != NULL && zem_version()[0] != '\0');
    for (int s = ZEM_OK; s <= ZEM_WRITE_FAILED; ++s)
        CHECK(strcmp(zem_status_text((zem_status)s), "unknown status") != 0);

    zem_settings settings;
    zem_default_settings(&settings);
    CHECK(settings.order_plus_one == 257 && settings.memory_megabytes == 1024 &&
          settings.sse_depth == 5 && settings.framed == 1 && settings.block_megabytes == 0 &&
          settings.threads == 1);
    settings.order_plus_one = 6;
    settings.memory_megabytes = 16;

    for (int framed = 0; framed <= 1; ++framed) {
        settings.framed = framed;
        uint8_t* packed = NULL;
        size_t packed_size = 0;
        CHECK(zem_compress(text, length, &settings, &packed, &packed_size) == ZEM_OK);
        CHECK(packed_size > 0 && packed_size < length);
        uint64_t size = 0;
        CHECK(zem_decompressed_size(packed, packed_size, &size) == ZEM_OK && size == length);
        uint8_t* unpacked = NULL;
        size_t unpacked_size = 0;
        CHECK(zem_decompress(packed, packed_size, 2, &unpacked, &unpacked_size) == ZEM_OK);
        CHECK(unpacked_size == length && memcmp(unpacked, text, length) == 0);
        zem_free(unpacked);

        /* Damage is a status of the old set. */
        packed[packed_size / 2] ^= 0x40;
        unpacked = NULL;
        CHECK(zem_decompress(packed, packed_size, 1, &unpacked, &unpacked_size) == ZEM_DAMAGED);
        CHECK(unpacked == NULL);
        zem_free(packed);
    }

    reader in = {(const uint8_t*)text, length, 0};
    writer packed = {NULL, 0, 0};
    CHECK(zem_compress_stream(read_some, &in, write_all, &packed, &settings) == ZEM_OK);
    reader again = {packed.data, packed.size, 0};
    writer back = {NULL, 0, 0};
    CHECK(zem_decompress_stream(read_some, &again, write_all, &back, 1) == ZEM_OK);
    CHECK(back.size == length && memcmp(back.data, text, length) == 0);
    free(packed.data);
    free(back.data);
    zem_free(NULL);

    printf("old calls: round trip exact\n");
    return 0;
}
