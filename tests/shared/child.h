// A child process with its standard input and output on pipes (or files)
// and its standard error in a file: the one way the tests run programs.
#ifndef ZB_TEST_CHILD_H
#define ZB_TEST_CHILD_H

#include <string>
#include <vector>

namespace zbt {

// Where a child's standard streams go.
struct Stdio {
    std::string in;  // a file to read from; "": a pipe fed by write_line
    std::string out; // a file to write (truncated); "": a pipe read by read_line
    std::string err; // a file to write (truncated)
    // The child's whole environment (POSIX; a Windows child inherits this
    // process's); empty: this process's.
    std::vector<std::string> env;
};

class Child {
public:
    // Starts argv[0] (a path) with the arguments and the streams of io. The
    // child inherits the working directory.
    Child(const std::vector<std::string> &argv, const Stdio &io);
    // Input and output on pipes; standard error goes to err_path.
    Child(const std::vector<std::string> &argv, const std::string &err_path) : Child(argv, Stdio{"", "", err_path, {}}) {}
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return started_; }
    // One line to the child's standard input, a line feed added.
    bool write_line(const std::string &line);
    // One line of the child's standard output, without its line end; false
    // at the end of the output.
    bool read_line(std::string *line);
    // Ends the child's input, reads the rest of its output and waits for
    // it. Returns its exit status (128 + the signal that ended it), or -1.
    int finish(std::string *rest = nullptr);
    // Interrupts the child (on Windows: ends it) and waits for it; its exit
    // status as finish gives it. What it wrote stays to be read.
    int stop();
    // Ends the child at once, giving it no chance to act (SIGKILL; on
    // Windows: ends it), and waits for it.
    int kill();
#ifndef _WIN32
    // Sends sig to the child and waits for it.
    int stop(int sig);
#endif
    // The rest of its output, each line with a line feed, to the end; the
    // pipe is closed then.
    std::string rest();

private:
    int wait();
    bool started_ = false;
    std::string pending_;
#ifdef _WIN32
    void *process_ = nullptr, *in_ = nullptr, *out_ = nullptr;
#else
    int pid_ = -1, in_ = -1, out_ = -1;
#endif
};

// The null device, for a child's input that is to give nothing.
extern const char *const kNullDevice;

// The arguments as one Windows command line, each quoted so that the
// child's runtime splits them back unchanged.
std::string command_line(const std::vector<std::string> &argv);

// Runs argv to its end with no input; returns its exit status (or -1) and
// its standard output.
int run(const std::vector<std::string> &argv, const std::string &err_path, std::string *out);
// Runs argv to its end with the streams of io; its exit status, or -1.
int run(const std::vector<std::string> &argv, const Stdio &io);

} // namespace zbt

#endif
