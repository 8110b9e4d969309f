/* The cost map straight from the C interface, for the Python module's tests:
 * the module must hand back exactly what zem_cctx_byte_costs gives, and this
 * program is that call with nothing around it.
 *
 *   zemkit_costs_helper INPUT COSTS ORDER MEMORY SSE BLOCK THREADS ONE_STREAM
 *
 * writes the costs of INPUT's bytes as native float32 to COSTS and prints the
 * length of the file the same settings write. */
#include <zem.h>

#include <stdio.h>
#include <stdlib.h>

static int fail(const char* what) {
    fprintf(stderr, "zemkit_costs_helper: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 9) return fail("usage: INPUT COSTS ORDER MEMORY SSE BLOCK THREADS ONE_STREAM");
    FILE* in = fopen(argv[1], "rb");
    if (!in) return fail("cannot open the input");
    size_t capacity = 1 << 16, size = 0, got;
    unsigned char* input = malloc(capacity);
    while (input && (got = fread(input + size, 1, capacity - size, in)) > 0) {
        size += got;
        if (size == capacity) input = realloc(input, capacity *= 2);
    }
    fclose(in);
    float* costs = malloc(size ? size * sizeof(float) : 1);
    zem_cctx* cctx = zem_cctx_create();
    if (!input || !costs || !cctx) return fail("out of memory");

    const zem_cparameter parameters[] = {ZEM_C_ORDER_PLUS_ONE, ZEM_C_MEMORY_MEGABYTES,
                                         ZEM_C_SSE_DEPTH,      ZEM_C_BLOCK_MEGABYTES,
                                         ZEM_C_THREADS,        ZEM_C_FILE_KIND};
    for (int i = 0; i < 6; i++) {
        int64_t value = strtoll(argv[3 + i], NULL, 10);
        if (parameters[i] == ZEM_C_FILE_KIND) value = value ? ZEM_ONE_STREAM_FILE : ZEM_FRAMED_FILE;
        if (zem_cctx_set_parameter(cctx, parameters[i], value) != ZEM_OK)
            return fail("a setting is out of range");
    }
    size_t file_size = 0;
    zem_status status = zem_cctx_byte_costs(cctx, input, size, costs, &file_size);
    if (status != ZEM_OK) return fail(zem_status_text(status));
    FILE* out = fopen(argv[2], "wb");
    if (!out || fwrite(costs, sizeof(float), size, out) != size || fclose(out) != 0)
        return fail("cannot write the costs");
    printf("%zu\n", file_size);
    zem_cctx_free(cctx);
    free(costs);
    free(input);
    return 0;
}
