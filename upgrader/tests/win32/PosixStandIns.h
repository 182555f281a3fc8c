// The one POSIX call of the shared test support that Windows lacks. Windows
// has no named pipes in the file system: a "FIFO" there is a name with nothing
// behind it, which the image reader sees as a missing file.
#pragma once

inline int mkfifo(const char*, int)
{
    return -1;
}
