// kelm_outline: an outline of a module file with every property, as a
// user's own tool writes it with the installed library alone.
//   kelm_outline FILE             every module and its properties
//   kelm_outline FILE TYPE NAME   the stored text of one property of the root
//   kelm_outline --version        the kelm version it was built against
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <KelmModule.h>
#include <KelmVersion.h>
#include <ModulePath.h>
#include <ModuleTextFileIO.h>
#include <PropertyType.h>

using namespace VARN;

namespace {

std::string blanks(std::size_t depth) { return std::string(ModuleTextFileIO::indentWidth(depth), ' '); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "kelm_outline, built against kelm " << KELM_VERSION_STRING << '\n';
        return 0;
    }
    if (argc != 2 && argc != 4) {
        std::cerr << "usage: kelm_outline FILE [TYPE NAME]\n";
        return 2;
    }
    try {
        std::unique_ptr<KelmModule> root = ModuleTextFileIO::read(argv[1]);
        if (argc == 4) {
            std::optional<PropertyType> type = findPropertyType(argv[2]);
            if (!type) {
                std::cerr << "unknown type " << ModuleTextFileIO::excerpt(argv[2]) << "; the types are "
                          << propertyTypeNameList() << '\n';
                return 2;
            }
            std::cout << root->storedText(*type, argv[3]) << '\n';
            return 0;
        }
        walkTree(*root, [](const WalkEntry& entry) {
            const KelmModule& module = entry.module;
            std::cout << blanks(entry.depth) << ModuleTextFileIO::nameLiteral(module.name) << ": "
                      << module.propertyCount() << " properties\n";
            for (const PropertyTypeNames& row : propertyTypeNames)
                for (const auto& [name, text] : module.properties(row.type))
                    std::cout << blanks(entry.depth + 1) << ModuleTextFileIO::propertyText(row.type, name, text)
                              << '\n';
            return WalkNext::Descend;
        });
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
