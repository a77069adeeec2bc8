// nuvo_rsrc3d FOLDER: writes the object files of rsrc/3d into FOLDER.
#include "../tests/rsrc3d.h"

#include <cstdio>

#include "yToolArgs.h"

int main(int argc, char** argv)
{
    yToolArgs args(argc, argv, "FOLDER");
    // The count is tested first, so argv[1] is read only when it exists; a leading '-' is refused
    // as a folder name.
    if (argc != 2 || argv[1][0] == '-')
        args.Usage();
    if (!args.MakeFolder(argv[1]))
        return 1;
    for (const auto& [name, bytes] : rsrc3d::Objects()) {
        const std::string path = std::string(argv[1]) + "/" + name;
        // The first failed write ends the run with 1; objects saved before it are not removed.
        if (!lwo_write::save(path, bytes)) {
            std::fprintf(stderr, "nuvo_rsrc3d: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
