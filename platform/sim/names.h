// Distinguished names as the server writes them: "CN=John Doe/OU=Sales/O=Acme".
#pragma once

#include <string>
#include <string_view>

namespace sim {

// The abbreviated form: every component keeps only its value ("John Doe/Sales/Acme"). A name
// without components ("John Doe") comes back unchanged.
std::string abbreviateName(std::string_view name);

// The canonical form of an abbreviated name, as far as it can be known: the first component
// becomes CN=, the last O=, the ones between OU=. A canonical name comes back unchanged.
std::string canonicalizeName(std::string_view name);

}  // namespace sim
