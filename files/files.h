// Reading and replacing files as the tools (tamrelin-host, tamrelin-tidy) do,
// the temporaries they make and the outputs they plan.
// Paths are narrow, as the command line gave them.
#ifndef TAMRELIN_FILES_H
#define TAMRELIN_FILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tool_files {

// "PID-N": a piece of a name that no other run, and no other call in this
// run, gets.
std::string unique_suffix();

// Whether `path` stands for a folder: it ends in a separator or is one.
bool names_folder(const std::string& path);

// `path` opened for reading when it is a regular file; null otherwise, with
// *error "cannot open PATH: why". A pipe, a device or a folder is refused
// without waiting: the open of a FIFO would wait for a writer, a device
// would never end.
std::FILE* open_regular_file(const std::string& path, std::string* error);

// The most read_whole_file reads: a larger file is refused, not read.
constexpr uint64_t MAX_WHOLE_FILE = uint64_t{1} << 30;

// The whole file into *bytes; false when it is no regular file, is larger
// than MAX_WHOLE_FILE or cannot be read, with *error (when given) saying so.
bool read_whole_file(const std::string& path, std::string* bytes, std::string* error = nullptr);

// Whether standard output took everything written to it, flushed now: a full
// disk, a closed descriptor or a reader gone. Says why on standard error as
// `program` ("tamrelin-host"), but for a reader gone (a broken pipe), which
// ends a run quietly.
bool standard_output_ok(const char* program);

// Writes through `write` into a temporary file of its own beside `path`, then
// renames it over `path`: a reader never sees half a file, a failure keeps an
// earlier one, and two runs writing beside each other never share a
// temporary. The temporary is always a new file (never a link or a file
// already there). `write` returns false with errno set (EIO when it is not).
// On every failure, a throw from `write` included, the temporary is removed
// and *error says "cannot write PATH: why". `room`, when the caller knows
// about how many bytes are coming, is set aside on file systems that can;
// the file is still exactly what `write` wrote.
bool replace_file(const std::string& path, const std::function<bool(std::FILE*)>& write,
                  std::string* error, size_t room = 0);
bool replace_file(const std::string& path, const std::string& bytes, std::string* error);

// Writes through `write` into `path`, made now as a new file (never one that
// is there already, nor a link), with no temporary and no rename: for a copy
// in a folder of the run's own, which nobody reads before it is whole. On
// every failure, a throw from `write` included, the file is removed and
// *error says "cannot write PATH: why".
bool write_new_file(const std::string& path, const std::function<bool(std::FILE*)>& write,
                    std::string* error);

// Makes the folder `path` and those above it, or finds it there; false
// with the reason the system gave in *error ("Read-only file system").
bool make_folder(const std::string& path, std::string* error);

// Checks a run's outputs before any is written: `outputs[i]` are the files
// written for `inputs[i]`. An input given twice (by name, or as one file
// under two names), two inputs writing one output, or an output that is
// another input (written before that input is read) is a clash; "" when
// there is none or nothing is written, else what clashes, with both names.
// Names are told apart as the file system does: in any letter case on
// Windows.
std::string output_clash(const std::vector<std::string>& inputs,
                         const std::vector<std::vector<std::string>>& outputs);

// A new folder of this run's own in the system's temporary folder, named
// PREFIX and a unique ending, that only this user may enter; "" after
// putting the reason in *error. Never one that was there already.
std::string make_temporary_folder(const std::string& prefix, std::string* error);

// A temporary file or folder this run made, removed if SIGINT or SIGTERM
// stops the run while the object lives (a folder after the files named in
// it); let go, not removed, when the object goes. Files the run meant to
// keep are never named here.
class Temporary {
public:
    enum class Kind { File, Folder };
    Temporary(const std::string& path, Kind kind);
    ~Temporary();
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

private:
    int slot_ = -1;
};

// Standard input read to its end into a file of the run's own, for a tool
// that reads its inputs by name ("-" on the command line): NAME in a new
// temporary folder, both removed with the object (and on a signal). More
// than MAX_WHOLE_FILE bytes is refused, not cut. make is called once.
class StandardInputCopy {
public:
    StandardInputCopy() = default;
    ~StandardInputCopy();
    StandardInputCopy(const StandardInputCopy&) = delete;
    StandardInputCopy& operator=(const StandardInputCopy&) = delete;
    // False with *error saying why ("cannot read standard input: ...").
    bool make(const std::string& name, std::string* error);
    const std::string& path() const { return path_; }  // "" until made

private:
    std::string folder_, path_;
    std::optional<Temporary> folder_on_signal_, file_on_signal_;
};

// While one lives, SIGINT and SIGTERM wait on this thread: a temporary made
// and named for removal in its scope is never seen by the handler half done.
// The pool's workers never take those signals; the handler, on the thread
// that does, waits for the workers' scopes to end.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    unsigned char before_[128];  // the thread's earlier signal mask
};

// Called first by each tool's main: SIGINT and SIGTERM remove the
// temporaries of the run, then end it as the signal would have. A signal
// the tool was started ignoring stays ignored. On Windows it does nothing.
void remove_temporaries_on_signals();

}  // namespace tool_files

#endif
