// The Python module zemkit: zem's compression, its cost of every byte, and the
// bigram counts and column ranking of bigrum and colrank, for notebooks.
//
// Compression goes through the C interface of include/zem.h and its contexts,
// the same calls any other program makes, so the module writes and reads exactly
// the files the zem program does and gains no second way into the run core.
// The statistics come from the libraries the bigrum and colrank programs are
// built on. Inputs are taken through the buffer protocol (bytes, bytearray,
// memoryview, a numpy array of bytes) without a copy, and the interpreter lock
// is released while the library works, so other Python threads go on meanwhile
// and several compressions may run at once on threads of their own.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <zem.h>

#include "stats/bigrum/bigram_counter.h"
#include "stats/colrank/column_ranking.h"
#include "stats/matrix/count_matrix.h"
#include "stats/matrix/fault.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// zemkit.Error, made once at import; a failure of the library raises it.
PyObject* errorType = nullptr;

// A read-only view of a bytes-like object, held for the whole call. While it is
// held the object cannot be resized (a bytearray refuses), so the library may
// read it with the interpreter lock released.
class InputBytes {
  public:
    explicit InputBytes(const py::object& object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    ~InputBytes() { PyBuffer_Release(&view_); }
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;

    const void* data() const { return view_.buf; }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(view_.buf), size()};
    }

  private:
    Py_buffer view_{};
};

struct FreeCctx {
    void operator()(zem_cctx* c) const { zem_cctx_free(c); }
};
struct FreeDctx {
    void operator()(zem_dctx* d) const { zem_dctx_free(d); }
};
struct FreeBuffer {
    void operator()(std::uint8_t* b) const { zem_free(b); }
};

// Raises zemkit.Error for `status`: the message is the library's text for it,
// followed by the detail when there is one; the status, and for a
// decompression the frame, offset and reason, are attributes of the exception
// so a caller can act on them without parsing the message.
[[noreturn]] void raise(zem_status status, const char* during, const zem_dctx* dctx = nullptr) {
    std::string message = std::string(during) + ": " + zem_status_text(status);
    py::object frame = py::none(), offset = py::none(), reason = py::none();
    if (dctx) {
        std::uint64_t f = 0, o = 0;
        const char* r = "";
        zem_dctx_last_failure(dctx, &f, &o, &r);
        frame = py::int_(f);
        offset = py::int_(o);
        reason = py::str(r);
        if (*r) {
            message += " (";
            message += r;
            if (f) message += ", frame " + std::to_string(f);
            message += ", at byte " + std::to_string(o) + ")";
        }
    }
    py::object error = py::reinterpret_borrow<py::object>(errorType)(message);
    error.attr("status") = py::int_(static_cast<int>(status));
    error.attr("status_text") = py::str(zem_status_text(status));
    error.attr("frame") = frame;
    error.attr("offset") = offset;
    error.attr("reason") = reason;
    PyErr_SetObject(errorType, error.ptr());
    throw py::error_already_set();
}

// The compression settings, by the names of the Python calls; their defaults
// are the zem program's, read from a fresh context so they cannot drift.
struct CompressSettings {
    std::int64_t order, memory, sseDepth, block, threads;
    bool oneStream;
};

std::int64_t defaultOf(zem_cparameter parameter) {
    std::unique_ptr<zem_cctx, FreeCctx> c(zem_cctx_create());
    std::int64_t value = 0;
    if (!c || zem_cctx_get_parameter(c.get(), parameter, &value) != ZEM_OK)
        throw std::runtime_error("zemkit: the library gives no default for a parameter");
    return value;
}

// A context holding `s`. A value the library refuses is the caller's mistake, so
// it raises ValueError naming the keyword; the library checks the ranges, so
// they are the zem program's.
std::unique_ptr<zem_cctx, FreeCctx> contextFor(const CompressSettings& s) {
    std::unique_ptr<zem_cctx, FreeCctx> c(zem_cctx_create());
    if (!c) throw std::bad_alloc();
    if (s.oneStream && (s.block != 0 || s.threads != 1))
        throw py::value_error("block and threads set up a framed file: leave them at 0 and 1 "
                              "with one_stream=True");
    const struct {
        zem_cparameter parameter;
        std::int64_t value;
        const char* name;
    } table[] = {
        {ZEM_C_ORDER_PLUS_ONE, s.order, "order (model order + 1, as zem's -o)"},
        {ZEM_C_MEMORY_MEGABYTES, s.memory, "memory (megabytes, as zem's -m)"},
        {ZEM_C_SSE_DEPTH, s.sseDepth, "sse_depth (as zem's -s)"},
        {ZEM_C_BLOCK_MEGABYTES, s.block, "block (megabytes, as zem's -b; 0: chosen)"},
        {ZEM_C_THREADS, s.threads, "threads (as zem's -t; 0: all cores)"},
        {ZEM_C_FILE_KIND, s.oneStream ? ZEM_ONE_STREAM_FILE : ZEM_FRAMED_FILE, "one_stream"},
    };
    for (const auto& entry : table) {
        if (zem_cctx_set_parameter(c.get(), entry.parameter, entry.value) != ZEM_OK)
            throw py::value_error(std::string("zemkit: ") + entry.name + " = " +
                                  std::to_string(entry.value) + " is out of range");
    }
    return c;
}

py::bytes compress(const py::object& data, const CompressSettings& s) {
    InputBytes input(data);
    auto c = contextFor(s);
    std::uint8_t* out = nullptr;
    std::size_t outSize = 0;
    zem_status status;
    {
        py::gil_scoped_release unlocked;
        status = zem_cctx_compress(c.get(), input.data(), input.size(), &out, &outSize);
    }
    std::unique_ptr<std::uint8_t, FreeBuffer> owned(out);
    if (status != ZEM_OK) raise(status, "zemkit.compress");
    return py::bytes(reinterpret_cast<const char*>(out), outSize);
}

py::bytes decompress(const py::object& data, std::int64_t threads, std::int64_t memoryLimit,
                     std::int64_t maxOutput) {
    InputBytes input(data);
    std::unique_ptr<zem_dctx, FreeDctx> d(zem_dctx_create());
    if (!d) throw std::bad_alloc();
    const struct {
        zem_dparameter parameter;
        std::int64_t value;
        const char* name;
    } table[] = {
        {ZEM_D_THREADS, threads, "threads (0: all cores, up to 256)"},
        {ZEM_D_MEMORY_LIMIT_MEGABYTES, memoryLimit, "memory_limit (megabytes, as zem's -l)"},
        {ZEM_D_MAX_OUTPUT_BYTES, maxOutput, "max_output (bytes; 0: no limit)"},
    };
    for (const auto& entry : table) {
        if (zem_dctx_set_parameter(d.get(), entry.parameter, entry.value) != ZEM_OK)
            throw py::value_error(std::string("zemkit: ") + entry.name + " = " +
                                  std::to_string(entry.value) + " is out of range");
    }
    std::uint8_t* out = nullptr;
    std::size_t outSize = 0;
    zem_status status;
    {
        py::gil_scoped_release unlocked;
        status = zem_dctx_decompress(d.get(), input.data(), input.size(), &out, &outSize);
    }
    std::unique_ptr<std::uint8_t, FreeBuffer> owned(out);
    if (status != ZEM_OK) raise(status, "zemkit.decompress", d.get());
    return py::bytes(reinterpret_cast<const char*>(out), outSize);
}

// The cost map and the length of the file the same settings write.
std::pair<py::array_t<float>, std::size_t> costsAndSize(const py::object& data,
                                                        const CompressSettings& s) {
    InputBytes input(data);
    auto c = contextFor(s);
    py::array_t<float> costs(static_cast<py::ssize_t>(input.size()));
    float* out = costs.mutable_data();
    std::size_t fileSize = 0;
    zem_status status;
    {
        py::gil_scoped_release unlocked;
        status = zem_cctx_byte_costs(c.get(), input.data(), input.size(), out, &fileSize);
    }
    if (status != ZEM_OK) raise(status, "zemkit.costs");
    return {std::move(costs), fileSize};
}

py::array_t<std::uint32_t> bigramCounts(const py::object& data) {
    InputBytes input(data);
    bigrum::BigramCounter counter;
    {
        py::gil_scoped_release unlocked;
        bigrum::countBytes(counter, input.bytes());
    }
    py::array_t<std::uint32_t> counts({py::ssize_t{256}, py::ssize_t{256}});
    std::memcpy(counts.mutable_data(), counter.matrix.counts.data(),
                counter.matrix.counts.size() * sizeof(std::uint32_t));
    return counts;
}

// The matrix as colrank reads it. Any integer array is taken whose values fit a
// count (a matrix built with numpy's default int64 is the common case); a
// value that does not fit raises instead of wrapping silently.
stats::CountMatrix countMatrixOf(const py::object& object) {
    py::module_ numpy = py::module_::import("numpy");
    py::array array = numpy.attr("asarray")(object);
    if (array.ndim() != 2)
        throw py::value_error("zemkit.column_ranking: the matrix must have 2 dimensions, not " +
                              std::to_string(array.ndim()));
    const char kind = array.dtype().kind();
    if (kind != 'u' && kind != 'i')
        throw py::type_error("zemkit.column_ranking: the matrix must hold integers (uint32 "
                             "counts), not " +
                             std::string(py::str(array.dtype())));
    if (array.size() > 0 && !array.dtype().is(py::dtype::of<std::uint32_t>())) {
        const bool fits = py::bool_(numpy.attr("all")(
            numpy.attr("logical_and")(numpy.attr("greater_equal")(array, 0),
                                      numpy.attr("less_equal")(array, 0xFFFFFFFFull))));
        if (!fits)
            throw py::value_error("zemkit.column_ranking: a count lies outside 0 to 2^32 - 1");
    }
    auto counts =
        py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!counts) throw py::error_already_set();
    stats::CountMatrix matrix;
    matrix.rows = static_cast<std::uint32_t>(counts.shape(0));
    matrix.columns = static_cast<std::uint32_t>(counts.shape(1));
    if (static_cast<py::ssize_t>(matrix.rows) != counts.shape(0) ||
        static_cast<py::ssize_t>(matrix.columns) != counts.shape(1))
        throw py::value_error("zemkit.column_ranking: the matrix has more than 2^32 - 1 rows "
                              "or columns");
    matrix.counts.assign(counts.data(), counts.data() + counts.size());
    return matrix;
}

py::array_t<std::uint32_t> columnRanking(const py::object& object) {
    const stats::CountMatrix matrix = countMatrixOf(object);
    if (const stats::Fault fault = colrank::checkRankable(matrix))
        throw py::value_error("zemkit.column_ranking: " + stats::describe(fault));
    std::vector<std::uint32_t> order;
    {
        py::gil_scoped_release unlocked;
        order = colrank::rankColumns(matrix);
    }
    py::array_t<std::uint32_t> result(static_cast<py::ssize_t>(order.size()));
    if (!order.empty())
        std::memcpy(result.mutable_data(), order.data(), order.size() * sizeof(std::uint32_t));
    return result;
}

} // namespace

PYBIND11_MODULE(zemkit, m) {
    m.doc() = "zem's compression, the cost of every byte, and bigrum's and colrank's statistics.";
    m.attr("__version__") = zem_version();

    errorType = PyErr_NewExceptionWithDoc(
        "zemkit.Error",
        "A compression or decompression failed. status is the library's zem_status number and "
        "status_text its sentence; a decompression also sets frame (1-based, 0 for a one-stream "
        "file or a framed file's head or end), offset (the byte in the compressed data) and "
        "reason (\"\" when none); a compression sets them to None.",
        PyExc_RuntimeError, nullptr);
    if (!errorType) throw py::error_already_set();
    m.add_object("Error", py::reinterpret_borrow<py::object>(errorType));

    const CompressSettings d{defaultOf(ZEM_C_ORDER_PLUS_ONE), defaultOf(ZEM_C_MEMORY_MEGABYTES),
                             defaultOf(ZEM_C_SSE_DEPTH),      defaultOf(ZEM_C_BLOCK_MEGABYTES),
                             defaultOf(ZEM_C_THREADS),        false};
    auto settingsOf = [](std::int64_t order, std::int64_t memory, std::int64_t sseDepth,
                         std::int64_t block, std::int64_t threads, bool oneStream) {
        return CompressSettings{order, memory, sseDepth, block, threads, oneStream};
    };

    m.def(
        "compress",
        [settingsOf](const py::object& data, std::int64_t order, std::int64_t memory,
                     std::int64_t sseDepth, std::int64_t block, std::int64_t threads,
                     bool oneStream) {
            return compress(data, settingsOf(order, memory, sseDepth, block, threads, oneStream));
        },
        py::arg("data"), py::kw_only(), py::arg("order") = d.order, py::arg("memory") = d.memory,
        py::arg("sse_depth") = d.sseDepth, py::arg("block") = d.block,
        py::arg("threads") = d.threads, py::arg("one_stream") = false,
        "Compresses a bytes-like object into the file zem writes with the same settings: order "
        "is zem's -o (model order + 1, 0..2048), memory -m (megabytes, 1..2047), sse_depth -s "
        "(0..255), block -b (megabytes, 0: the input split among the threads), threads -t (0: "
        "all cores), one_stream --one-stream (the bare file, without frames or checksums).");
    m.def("decompress", &decompress, py::arg("data"), py::kw_only(), py::arg("threads") = 1,
          py::arg("memory_limit") = 0, py::arg("max_output") = 0,
          "Decompresses either kind of zem file. threads decodes that many blocks at once (0: "
          "all cores); memory_limit is zem's -l in megabytes (0: 2304 a thread); max_output "
          "refuses a file that stands for more bytes (0: no limit). Damage raises zemkit.Error "
          "with the frame, offset and reason.");
    m.def(
        "costs",
        [settingsOf](const py::object& data, std::int64_t order, std::int64_t memory,
                     std::int64_t sseDepth, std::int64_t block, std::int64_t threads,
                     bool oneStream) {
            return costsAndSize(data,
                                settingsOf(order, memory, sseDepth, block, threads, oneStream))
                .first;
        },
        py::arg("data"), py::kw_only(), py::arg("order") = d.order, py::arg("memory") = d.memory,
        py::arg("sse_depth") = d.sseDepth, py::arg("block") = d.block,
        py::arg("threads") = d.threads, py::arg("one_stream") = false,
        "The cost in bits of every byte (a float32 array as long as the data) under the "
        "settings of compress, exactly as coded: in a one-stream file bytes 1..N-1 sum to the "
        "coded stream's bits less the final flush (32 to 40 bits) and the first byte costs 8; "
        "in a framed file each coded frame likewise, a stored frame's bytes 8 each.");
    m.def(
        "costs_and_size",
        [settingsOf](const py::object& data, std::int64_t order, std::int64_t memory,
                     std::int64_t sseDepth, std::int64_t block, std::int64_t threads,
                     bool oneStream) {
            return costsAndSize(data,
                                settingsOf(order, memory, sseDepth, block, threads, oneStream));
        },
        py::arg("data"), py::kw_only(), py::arg("order") = d.order, py::arg("memory") = d.memory,
        py::arg("sse_depth") = d.sseDepth, py::arg("block") = d.block,
        py::arg("threads") = d.threads, py::arg("one_stream") = false,
        "(costs(data, ...), the length in bytes of the file compress(data, ...) writes), from "
        "one compression.");
    m.def("bigram_counts", &bigramCounts, py::arg("data"),
          "The byte pairs of a bytes-like object as bigrum counts them: a uint32 array of shape "
          "(256, 256), row the earlier byte, column the later one.");
    m.def("column_ranking", &columnRanking, py::arg("matrix"),
          "The column indices of a square 2-D count matrix (uint32, or integers that fit) in "
          "colrank's order, highest information first, as colrank writes to colrank.ord.");
}
