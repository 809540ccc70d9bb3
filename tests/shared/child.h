// A child process with its standard input and output on pipes and its
// standard error in a file, for tests that run writers side by side.
#ifndef ZB_TEST_CHILD_H
#define ZB_TEST_CHILD_H

#include <string>
#include <vector>

namespace zbt {

class Child {
public:
    // Starts argv[0] (a path) with the arguments; standard error goes to
    // err_path. The child inherits the working directory.
    Child(const std::vector<std::string> &argv, const std::string &err_path);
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
    // it. Returns its exit status, or -1.
    int finish(std::string *rest = nullptr);

private:
    bool started_ = false;
    std::string pending_;
#ifdef _WIN32
    void *process_ = nullptr, *in_ = nullptr, *out_ = nullptr;
#else
    int pid_ = -1, in_ = -1, out_ = -1;
#endif
};

// The arguments as one Windows command line, each quoted so that the
// child's runtime splits them back unchanged.
std::string command_line(const std::vector<std::string> &argv);

// Runs argv to its end with no input; returns its exit status (or -1) and
// its standard output.
int run(const std::vector<std::string> &argv, const std::string &err_path, std::string *out);

} // namespace zbt

#endif
