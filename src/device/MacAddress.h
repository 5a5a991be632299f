// The machine's identity in a hit: the lowest MAC address among its PCI network adapters.
#pragma once

#include <list>
#include <string>

// "00-1A-2B-3C-4D-5E" style text of the chosen adapter, or the empty text when there is none.
// `source` selects another adapter listing for tests; empty means the system's own.
std::wstring GetMacAddress(const std::string& source = {});

// Fills `candidates` with the address texts of all PCI adapters with a non-zero address
// of at least six bytes, sorted ascending.
void GetPciMacAddresses(std::list<std::wstring>& candidates, const std::string& source = {});
