// POSIX backend helper: where the TLS part (tallybook-tls.so) is found, and the checks on its file
// before the loader may map it.
//
// The part is chosen by the module that holds this code: the program, or libtallybook.so inside a
// host process (whose own folder says nothing about ours). The installed program (in the installed
// program folder) and the installed library (in the installed library folder) load the part from
// the installed part folder; any other module (one in a build folder, a copy elsewhere) loads only
// the part beside itself, never one in a folder above. The part is loaded only when it is a regular file
// (not a link, a fifo, a folder or a device), owned by root or the running account, that nobody
// else can write (its group neither), in a folder that nobody else can write or rename (it and
// every folder above it up to the first one root owns are root's or ours and writable by neither
// group nor others, but for sticky folders above it); and when it is an ELF shared object of
// this machine's class whose loadable segments lie inside the file (the loader would fault on a
// part cut short). Its file is opened without blocking, so a fifo at its name cannot hold the run.
#pragma once

#include <string>

#include "platform/posix/OwnFileOpen.h"

namespace platform::posix {

inline constexpr const char* kTlsPartFileName = "tallybook-tls.so";

struct TlsPartFile {
    UniqueFd fd;          // the checked part, open for reading; loaded through its descriptor
    std::string path;     // where the part was looked for
    std::string failure;  // without a descriptor: one line, "cannot load the TLS part: <why>"
};

// Finds and checks the part of the module that holds this code. Never blocks; never throws but
// std::bad_alloc.
TlsPartFile OpenTlsPartFile();

}  // namespace platform::posix
