// The help screen's wait for one key on the host.
#pragma once

namespace kelvor {

// When standard input is a terminal: waits for one key, without Enter and without echo, and puts
// the terminal back as it was. Ctrl-C is taken as the key, not as a signal, so the terminal is
// never left raw. When standard input is anything else (a file, a pipe, /dev/null) it does not
// wait at all.
void WaitForHostKey(int fd = 0);

}  // namespace kelvor
