/* Round trip of one file through the zem library: compresses FILE into
 * FILE.zem, decompresses that again and compares the result with FILE.
 * Exits 0 only when they match; any failure is named on standard error.
 *
 *   cc roundtrip.c $(pkg-config --cflags --libs zem) -o roundtrip
 *   ./roundtrip notes.txt
 */
#include <zem.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads a whole file into a malloc'd buffer; returns 0 on success. */
static int read_file(const char* path, unsigned char** data, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    size_t capacity = 1 << 16, used = 0;
    unsigned char* buffer = malloc(capacity);
    while (buffer) {
        used += fread(buffer + used, 1, capacity - used, f);
        if (used < capacity) break;
        unsigned char* larger = realloc(buffer, capacity * 2);
        if (!larger) {
            free(buffer);
            buffer = NULL;
        } else {
            buffer = larger;
            capacity *= 2;
        }
    }
    int failed = !buffer || ferror(f);
    fclose(f);
    if (failed) {
        free(buffer);
        return -1;
    }
    *data = buffer;
    *size = used;
    return 0;
}

static int write_file(const char* path, const unsigned char* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f) return -1;
    int failed = fwrite(data, 1, size, f) != size;
    failed |= fclose(f) != 0;
    return failed ? -1 : 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    unsigned char* original = NULL;
    size_t original_size = 0;
    if (read_file(argv[1], &original, &original_size) != 0) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    zem_settings settings;
    zem_default_settings(&settings);
    uint8_t* packed = NULL;
    size_t packed_size = 0;
    zem_status status = zem_compress(original, original_size, &settings, &packed, &packed_size);
    if (status != ZEM_OK) {
        fprintf(stderr, "compress: %s\n", zem_status_text(status));
        return 1;
    }
    char* name = malloc(strlen(argv[1]) + 5);
    if (!name) return 1;
    strcpy(name, argv[1]);
    strcat(name, ".zem");
    if (write_file(name, packed, packed_size) != 0) {
        fprintf(stderr, "cannot write %s\n", name);
        return 1;
    }

    /* Decompress what was written, as another program would. */
    unsigned char* stored = NULL;
    size_t stored_size = 0;
    if (read_file(name, &stored, &stored_size) != 0) {
        fprintf(stderr, "cannot read %s\n", name);
        return 1;
    }
    uint8_t* unpacked = NULL;
    size_t unpacked_size = 0;
    status = zem_decompress(stored, stored_size, 1, &unpacked, &unpacked_size);
    if (status != ZEM_OK) {
        fprintf(stderr, "decompress: %s\n", zem_status_text(status));
        return 1;
    }
    int same = unpacked_size == original_size &&
               (original_size == 0 || memcmp(unpacked, original, original_size) == 0);
    printf("%s: %zu -> %zu bytes with zem %s, %s\n", argv[1], original_size, packed_size,
           zem_version(), same ? "round trip exact" : "MISMATCH");
    zem_free(packed);
    zem_free(unpacked);
    free(original);
    free(stored);
    free(name);
    return same ? 0 : 1;
}
