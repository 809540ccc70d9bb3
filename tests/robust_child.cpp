// A child process for the rotation test: it runs, holding whatever handles
// it inherited, until the file named by its argument exists (at most 60 s).
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zb_robust_child FILE\n");
        return 2;
    }
    for (int i = 0; i < 3000; ++i) {
        if (std::FILE *f = std::fopen(argv[1], "r")) {
            std::fclose(f);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 1;
}
