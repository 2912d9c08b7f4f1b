// The system's words for an errno value ("No such file or directory", "Permission denied"), as
// the file writers and readers give them in their messages. GUI-free, header-only.
#pragma once

#include <string>
#include <system_error>

inline std::string ErrnoText(int code)
{
    return std::generic_category().message(code);
}
