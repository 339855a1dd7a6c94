// SPDX-License-Identifier: MIT
// devex._devex: the Python binding of the library interface (devex/devex.h).
// The package devex (python/devex/__init__.py) builds the Pythonic API over
// it. Every call that reads or decodes releases the GIL; the callbacks of a
// file object take it back for their own calls.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <signal.h>

#include <cstring>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devex/devex.h"

namespace py = pybind11;

namespace {

// A failed Status on its way to Python: the package maps the code to its
// exception class.
struct StatusError {
    devex::ErrorCode code;
    std::string message;
};

void Check(const devex::Status& status) {
    if (!status) throw StatusError{status.code(), status.message()};
}

// What keeps the objects of the sources alive: owned by the archive, which
// outlives every call of the callbacks; released with the GIL held.
using Keep = std::vector<std::unique_ptr<py::object>>;

// An exception of a callback that is no error of the data (KeyboardInterrupt,
// SystemExit): kept, to be raised once the call is back in Python. Other
// exceptions of a file object are read errors of the archive.
void KeepInterrupt(py::error_already_set& error, py::object* interrupt) {
    if (!error.matches(PyExc_Exception) && interrupt->is_none()) *interrupt = error.value();
}

// A path (str, bytes or os.PathLike), an int descriptor, a bytes-like object,
// or a binary file object with readinto (or read) and seek.
devex::Source MakeSource(py::handle what, Keep& keep, py::object* interrupt) {
    if (py::isinstance<py::int_>(what) && !py::isinstance<py::bool_>(what))
        return devex::Source::Descriptor(what.cast<int>());
    if (py::isinstance<py::str>(what) || py::hasattr(what, "__fspath__")) {
        py::bytes encoded = py::module_::import("os").attr("fsencode")(what);
        return devex::Source::Path(std::string(encoded));
    }
    if (PyObject_CheckBuffer(what.ptr())) {
        // The view holds the buffer's export: a bytearray cannot be resized under the archive.
        auto view = std::make_unique<py::object>(py::memoryview(py::reinterpret_borrow<py::object>(what)));
        Py_buffer* buffer = PyMemoryView_GET_BUFFER(view->ptr());
        if (!PyBuffer_IsContiguous(buffer, 'C')) throw py::type_error("expected a contiguous bytes-like object");
        std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffer->buf), std::size_t(buffer->len));
        keep.push_back(std::move(view));
        return devex::Source::Memory(bytes);
    }
    if (py::hasattr(what, "seek") && (py::hasattr(what, "readinto") || py::hasattr(what, "read"))) {
        keep.push_back(std::make_unique<py::object>(py::reinterpret_borrow<py::object>(what)));
        py::object* file = keep.back().get();
        const bool readinto = py::hasattr(what, "readinto");
        auto read = [file, readinto, interrupt](std::span<std::uint8_t> buffer) -> std::int64_t {
            py::gil_scoped_acquire gil;
            try {
                if (readinto) {
                    py::memoryview view = py::memoryview::from_memory(buffer.data(), py::ssize_t(buffer.size()), false);
                    py::object got = file->attr("readinto")(view);
                    view.attr("release")();
                    return got.is_none() ? -1 : got.cast<std::int64_t>();
                }
                std::string bytes = py::bytes(file->attr("read")(buffer.size()));
                const std::size_t n = std::min(bytes.size(), buffer.size());
                std::memcpy(buffer.data(), bytes.data(), n);
                return std::int64_t(n);
            } catch (py::error_already_set& error) {
                KeepInterrupt(error, interrupt);
                return -1;
            }
        };
        auto seek = [file, interrupt](std::uint64_t offset) -> bool {
            py::gil_scoped_acquire gil;
            try {
                file->attr("seek")(offset);
                return true;
            } catch (py::error_already_set& error) {
                KeepInterrupt(error, interrupt);
                return false;
            }
        };
        return devex::Source::Callbacks(read, seek);
    }
    throw py::type_error("expected a path, a descriptor, a bytes-like object or a binary file object");
}

py::dict EntryDict(const devex::Entry& e) {
    py::dict d;
    d["name"] = py::str(e.name);
    d["stored_name"] = py::bytes(e.storedName);
    d["size"] = e.originalSize;
    d["packed_size"] = e.packedSize;
    d["dos_date_time"] = e.dosDateTime;
    d["modified"] = py::make_tuple(e.modified.year, e.modified.month, e.modified.day, e.modified.hour,
                                   e.modified.minute, e.modified.second);
    d["attributes"] = e.attributes;
    d["host"] = e.hostSystem;
    d["method"] = int(e.method - '0');
    d["version"] = e.version;
    d["flags"] = e.flags;
    d["crc32"] = e.crc32;
    d["header_intact"] = e.headerIntact;
    d["skipped"] = e.skipped.ok() ? py::object(py::none()) : py::object(py::str(e.skipped.message()));
    d["is_dir"] = e.IsDirectory();
    return d;
}

class Reader {
public:
    explicit Reader(std::shared_ptr<devex::EntryReader> reader) : reader_(std::move(reader)) {}
    Reader(Reader&&) = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Collected while the decoder may wait for the GIL (a file object's read): it is let go first.
    ~Reader() {
        if (reader_) {
            py::gil_scoped_release release;
            reader_->Close();
        }
    }

    // Fills the writable buffer as far as the data goes: the count, 0 at the
    // end. A damaged entry raises once its bytes have been given.
    std::size_t ReadInto(py::buffer buffer) {
        if (pending_) {
            devex::Status failed = *pending_;
            pending_.reset();
            Check(failed);
        }
        py::buffer_info info = buffer.request(true);
        std::span<std::uint8_t> span(static_cast<std::uint8_t*>(info.ptr), std::size_t(info.size * info.itemsize));
        if (done_ || span.empty()) return 0;
        std::size_t total = 0;
        devex::Status failed;
        {
            py::gil_scoped_release release;
            while (total < span.size()) {
                devex::EntryReader::Result got = reader_->Read(span.subspan(total));
                total += got.count;
                if (got.end || !got.status) {
                    done_ = true;
                    failed = got.status;
                    break;
                }
            }
        }
        if (!failed) {
            if (total == 0) Check(failed);
            pending_ = failed;
        }
        return total;
    }

    void Close() {
        py::gil_scoped_release release;
        reader_->Close();
    }

private:
    std::shared_ptr<devex::EntryReader> reader_;
    bool done_ = false;
    std::optional<devex::Status> pending_;
};

// While a long call runs without the GIL, Ctrl-C (a signal for the main
// thread) ends it: the cancel callback looks at the pending signals every
// few pieces, and the call raises what their handler raised.
class SignalWatch {
public:
    explicit SignalWatch(devex::Archive& archive) : archive_(archive) {
        archive_.SetCancel([pieces = 0]() mutable {
            if (++pieces % 8 != 0) return false;
            py::gil_scoped_acquire gil;
            return PyErr_CheckSignals() != 0;
        });
    }
    ~SignalWatch() { archive_.SetCancel({}); }
    // With the GIL held again: the signal handler's exception, or an
    // interrupt a callback met, if there was one.
    static void Raise(py::object& interrupt) {
        if (!interrupt.is_none()) {
            py::object raised = std::exchange(interrupt, py::none());
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
        }
        if (PyErr_Occurred()) throw py::error_already_set();
    }

private:
    devex::Archive& archive_;
};

// The core's extraction sets, once per process, handlers for SIGINT, SIGTERM
// and SIGHUP that remove its hidden temporary files and end the process, as
// the devex command wants. In Python the signals are the interpreter's: its
// handlers are put back when the extraction returns (a signal during it still
// ends the process, its temporary files removed).
class KeepSignalHandlers {
public:
    KeepSignalHandlers() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) kept_[i] = ::sigaction(kSignals[i], nullptr, &saved_[i]) == 0;
    }
    ~KeepSignalHandlers() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            if (kept_[i]) ::sigaction(kSignals[i], &saved_[i], nullptr);
    }

private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> saved_{};
    std::array<bool, 3> kept_{};
};

class PyArchive {
public:
    PyArchive(py::object what, py::object volumes, bool recover) {
        devex::Source first = MakeSource(what, keep_, &interrupt_);
        devex::VolumeOpener opener;
        if (!volumes.is_none()) {
            keep_.push_back(std::make_unique<py::object>(volumes));
            py::object* callable = keep_.back().get();
            Keep* keep = &keep_;
            py::object* interrupt = &interrupt_;
            opener = [callable, keep, interrupt](const std::string& name) -> std::optional<devex::Source> {
                py::gil_scoped_acquire gil;
                try {
                    py::object got = (*callable)(py::str(name));
                    if (got.is_none()) return std::nullopt;
                    return MakeSource(got, *keep, interrupt);
                } catch (py::error_already_set& error) {
                    KeepInterrupt(error, interrupt);
                    return std::nullopt;
                }
            };
        }
        devex::Status opened;
        {
            py::gil_scoped_release release;
            devex::OpenOptions options;
            options.recover = recover;
            opened = archive_.Open(first, opener, options);
        }
        SignalWatch::Raise(interrupt_);
        Check(opened);
    }

    ~PyArchive() { Close(); }

    bool solid() const { return archive_.IsSolid(); }
    bool multivolume() const { return archive_.IsMultiVolume(); }

    // The next entry as a dict, or None at the end.
    py::object Next() {
        std::optional<devex::Entry> entry;
        devex::Status status;
        {
            py::gil_scoped_release release;
            status = archive_.Next(entry);
        }
        SignalWatch::Raise(interrupt_);
        Check(status);
        if (!entry) return py::none();
        return EntryDict(*entry);
    }

    void Test() {
        devex::Status status;
        {
            SignalWatch watch(archive_);
            py::gil_scoped_release release;
            status = archive_.Test();
        }
        SignalWatch::Raise(interrupt_);
        Check(status);
    }

    py::bytes ReadAll() {
        std::string data;
        devex::Status status;
        {
            SignalWatch watch(archive_);
            py::gil_scoped_release release;
            status = archive_.Extract([&data](const std::uint8_t* bytes, std::size_t size) {
                data.append(reinterpret_cast<const char*>(bytes), size);
                return true;
            });
        }
        SignalWatch::Raise(interrupt_);
        Check(status);
        return py::bytes(data);
    }

    Reader Open() {
        auto reader = std::make_shared<devex::EntryReader>();
        devex::Status status;
        {
            py::gil_scoped_release release;
            status = archive_.OpenEntry(*reader);
        }
        SignalWatch::Raise(interrupt_);
        Check(status);
        return Reader(reader);
    }

    // Every entry from here on tested: (files tested, [(name, code, message)],
    // None or the (code, message) that ended the archive).
    py::tuple TestAll() {
        std::vector<std::tuple<std::string, int, std::string>> damaged;
        long files = 0;
        devex::Status status;
        {
            SignalWatch watch(archive_);
            py::gil_scoped_release release;
            std::optional<devex::Entry> entry;
            while ((status = archive_.Next(entry)) && entry) {
                if (entry->IsDirectory()) continue;
                ++files;
                devex::Status verdict = archive_.Test();
                if (verdict.code() == devex::ErrorCode::cancelled) {
                    status = verdict;
                    break;
                }
                if (!verdict) damaged.emplace_back(entry->name, int(verdict.code()), verdict.message());
            }
        }
        SignalWatch::Raise(interrupt_);
        py::list list;
        for (auto& [name, code, message] : damaged) list.append(py::make_tuple(py::str(name), code, py::str(message)));
        py::object error = py::none();
        if (!status) error = py::make_tuple(int(status.code()), py::str(status.message()));
        return py::make_tuple(files, list, error);
    }

    // (status code, message, [(name, stored name, outcome)])
    py::tuple ExtractTo(py::object directory, std::vector<std::string> members, int conflict, bool times, int threads,
                        py::object ask) {
        devex::ExtractOptions options;
        options.members = std::move(members);
        options.onConflict = devex::Conflict(conflict);
        options.times = times;
        options.threads = threads;
        if (!ask.is_none()) {
            py::object* callable = keep_.emplace_back(std::make_unique<py::object>(ask)).get();
            options.conflict = [callable](const std::string& target) {
                py::gil_scoped_acquire gil;
                try {
                    return devex::ConflictChoice((*callable)(py::str(target)).cast<int>());
                } catch (py::error_already_set&) {
                    return devex::ConflictChoice::cancel;
                }
            };
        }
        std::string path = py::bytes(py::module_::import("os").attr("fsencode")(directory));
        devex::ExtractResult result;
        {
            SignalWatch watch(archive_);
            KeepSignalHandlers handlers;
            py::gil_scoped_release release;
            result = archive_.ExtractTo(path, options);
        }
        SignalWatch::Raise(interrupt_);
        py::list entries;
        for (const devex::EntryOutcome& e : result.entries)
            entries.append(py::make_tuple(py::str(e.name), py::bytes(e.storedName), int(e.outcome)));
        return py::make_tuple(int(result.status.code()), py::str(result.status.message()), entries);
    }

    // Readers still open are stopped first; the sources' objects go with the GIL held.
    void Close() {
        {
            py::gil_scoped_release release;
            archive_.Close();
        }
        keep_.clear();
    }

private:
    Keep keep_;  // before archive_: it goes last
    py::object interrupt_ = py::none();  // what a callback met that is the caller's to raise
    devex::Archive archive_;
};

}  // namespace

PYBIND11_MODULE(_devex, m) {
    m.doc() = "The binding of the DEVEX library interface; use the package devex.";
    m.attr("version") = py::make_tuple(DEVEX_VERSION_MAJOR, DEVEX_VERSION_MINOR, DEVEX_VERSION_PATCH);
    m.attr("_error_classes") = py::dict();
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const StatusError& error) {
            py::dict classes = py::module_::import("devex._devex").attr("_error_classes");
            py::int_ code(int(error.code));
            py::object cls = classes.contains(code) ? classes[code] : py::object(py::reinterpret_borrow<py::object>(PyExc_RuntimeError));
            py::object value = cls(py::str(error.message), code);
            PyErr_SetObject(cls.ptr(), value.ptr());
        }
    });

    py::class_<Reader>(m, "Reader")
        .def("readinto", &Reader::ReadInto, py::arg("buffer"),
             "Fill the buffer from the entry's data; the count, 0 at the end. The GIL is released meanwhile.")
        .def("close", &Reader::Close);

    py::class_<PyArchive>(m, "Archive")
        .def(py::init<py::object, py::object, bool>(), py::arg("source"), py::arg("volumes") = py::none(),
             py::arg("recover") = false)
        .def_property_readonly("solid", &PyArchive::solid)
        .def_property_readonly("multivolume", &PyArchive::multivolume)
        .def("next", &PyArchive::Next, "The next entry as a dict, None at the end.")
        .def("test", &PyArchive::Test, "Decode the current entry and check its CRC-32.")
        .def("read", &PyArchive::ReadAll, "The current entry's data, checked.")
        .def("open", &PyArchive::Open, "A reader of the current entry's data.")
        .def("test_all", &PyArchive::TestAll, "Test every entry from here on.")
        .def("extract_to", &PyArchive::ExtractTo)
        .def("close", &PyArchive::Close);
}
