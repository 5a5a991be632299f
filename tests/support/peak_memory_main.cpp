// peak_memory: runs a program and writes the largest resident set of that program alone, in
// kilobytes, to a file.
//
//   peak_memory OUT_FILE PROGRAM [ARG...]
//
// A child's peak as the kernel keeps it starts from the memory of the process that forked it (a
// large test program lends it its own), so the measured program is forked from this small one
// instead. Exits with the program's status (128 + signal when a signal ended it); 127 when it
// cannot be started, 126 when the figure cannot be written.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_memory OUT_FILE PROGRAM [ARG...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) return 127;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 126;
    const bool written = std::fprintf(out, "%ld\n", usage.ru_maxrss) > 0;
    if (std::fclose(out) != 0 || !written) return 126;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}
