// Boost.URL's own code, compiled into the program from its headers (the library is used
// header-only on every system). Kept alone in this file: it is large and never changes, so the
// compiler cache answers for it.
#include <boost/url/src.hpp>
