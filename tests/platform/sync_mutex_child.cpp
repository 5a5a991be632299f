// Helper process for the single-instance mutex tests: waits for a byte on stdin, creates the
// mutex, prints the outcome, then holds it until stdin closes.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/SingleInstanceMutex.h"
#include "platform/TextCodec.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    char go = 0;
    if (read(STDIN_FILENO, &go, 1) != 1) return 3;
    platform::SingleInstanceMutex mutex;
    const auto result = mutex.Create(platform::Utf8ToWideText(argv[2]), platform::Utf8ToWideText(argv[1]));
    const char* text = result == platform::MutexOpenResult::Created          ? "created\n"
                       : result == platform::MutexOpenResult::AlreadyExisted ? "existed\n"
                                                                             : "failed\n";
    if (write(STDOUT_FILENO, text, std::string(text).size()) < 0) return 4;
    while (read(STDIN_FILENO, &go, 1) > 0) {}
    return 0;
}
