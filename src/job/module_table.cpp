#include "job/module_table.h"

#include <array>

namespace norvane {

namespace {

// Archives first, so that an archive is never taken for a picture.
constexpr std::array<ModuleRow, 5> kTopLevelModules = {{
    {ModuleGroup::kArchive, "AOS", AosExpandObjectCreate},
    {ModuleGroup::kArchive, "DPK", DpkExpandObjectCreate},
    {ModuleGroup::kConvert, "ABM", AbmExpandObjectCreate},
    {ModuleGroup::kConvert, "DBM", DbmExpandObjectCreate},
    {ModuleGroup::kConvert, "DWV", DwvExpandObjectCreate},
}};

}  // namespace

std::span<const ModuleRow> TopLevelModules() { return kTopLevelModules; }

}  // namespace norvane
