// The causes of system errors in Spanish: the C library, std::filesystem and
// Windows describe them in English (on every Windows, whatever its language),
// and the user reads them after the path that failed.
#pragma once

#include <string>
#include <system_error>

namespace velarta {

// The Spanish text of an errno value; one the table does not hold gives the
// C library's text with its number ("… (código N)").
std::string causa(int numeroErrno);

// The Spanish text of a Windows error code (GetLastError, or the code of an
// HRESULT of the Win32 facility); one the table does not hold gives the
// system's own text with its number. Portable: only numbers are compared.
std::string causaDeWindows(unsigned long codigo);

// The table's Spanish text for a Windows code (or an HRESULT of the Win32
// facility), nullptr when the table does not hold it: the Windows units then
// ask FormatMessageW for the system's own text.
const char* causaConocidaDeWindows(unsigned long codigo);

// The Spanish text of an error code of either kind: the generic category and
// whatever maps onto it (errno values, and on Windows the codes the C++
// library knows) through the errno column, other system codes through the
// Windows column.
std::string causa(const std::error_code& ec);

}  // namespace velarta
