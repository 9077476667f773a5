// Turns the resource list into a C++ table: each line of the list is
// "TYPE ID PATH" (PATH relative to the list's folder, or for a PATH that
// begins with "generated/" relative to the folder of generated files);
// '#' starts a comment.
// Usage: embed_resources <list> <output.cpp> [<generated folder>]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Item {
    std::string type;
    unsigned long id;
    std::string path;
};

bool ReadFile(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *out = buffer.str();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: embed_resources <list> <output.cpp> [<generated folder>]\n";
        return 2;
    }
    const std::string list = argv[1];
    const std::string folder = list.substr(0, list.rfind('/') + 1);
    const std::string generatedPrefix = "generated/";
    const std::string generatedFolder = argc == 4 ? std::string(argv[3]) + "/" : folder + generatedPrefix;
    std::ifstream in(list);
    if (!in) {
        std::cerr << "embed_resources: cannot read " << list << "\n";
        return 1;
    }
    std::vector<Item> items;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream fields(line);
        Item item;
        if (!(fields >> item.type))
            continue;
        if (!(fields >> item.id >> item.path)) {
            std::cerr << list << ":" << lineNumber << ": expected TYPE ID PATH\n";
            return 1;
        }
        items.push_back(item);
    }

    std::ostringstream out;
    out << "// Generated from " << list << " by embed_resources; do not edit.\n"
        << "#include \"resources/resource_table.h\"\n\nnamespace {\n";
    for (size_t i = 0; i < items.size(); ++i) {
        std::string bytes;
        const std::string& path = items[i].path;
        const std::string file = path.rfind(generatedPrefix, 0) == 0
                                     ? generatedFolder + path.substr(generatedPrefix.size())
                                     : folder + path;
        if (!ReadFile(file, &bytes)) {
            std::cerr << "embed_resources: cannot read " << file << "\n";
            return 1;
        }
        out << "alignas(16) const unsigned char kData" << i << "[] = {";
        for (size_t k = 0; k < bytes.size(); ++k) {
            if (k % 20 == 0)
                out << "\n";
            out << static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) << ",";
        }
        out << "0};\n";
    }
    out << "const host::ResourceEntry kEntries[] = {\n";
    for (size_t i = 0; i < items.size(); ++i) {
        out << "    {\"" << items[i].type << "\", " << items[i].id << "u, kData" << i
            << ", sizeof kData" << i << " - 1},\n";
    }
    if (items.empty())
        out << "    {\"\", 0u, nullptr, 0},\n";
    out << "};\n} // namespace\n\nstd::span<const host::ResourceEntry> QuarroResourceTable()\n{\n"
        << "    return {kEntries, " << items.size() << "};\n}\n";

    const std::string text = out.str();
    std::string existing;
    if (ReadFile(argv[2], &existing) && existing == text)
        return 0;
    std::ofstream file(argv[2], std::ios::binary);
    file << text;
    return file ? 0 : 1;
}
