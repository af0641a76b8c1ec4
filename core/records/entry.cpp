#include "core/records/entry.hpp"

namespace harlune {

// Placeholder until the reader lands.
JsonResult<Entry> entry_from_json(std::string_view) { return JsonError{"reader not built yet", false, 0, 0}; }

}  // namespace harlune
