#include "mesh/obj_reader.h"

#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text_file.h"

namespace {

bool IsLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsLineSpace(s[b]))
        ++b;
    while (e > b && IsLineSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Splits at runs of blanks and tabs; no token is empty.
void Tokenize(std::string_view line, std::vector<std::string_view>& tokens)
{
    tokens.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
}

double CoordinateOf(const std::vector<std::string_view>& tokens, std::size_t k)
{
    double value = 0.0;
    if (k < tokens.size())
        ParseLeadingDouble(tokens[k], value);
    return value;
}

// File index -> stored index: positive indices become 0-based, 0 and negative ones stay as
// read, a field without an integer gives -1.
int IndexOf(std::string_view field)
{
    int value = -1;
    if (!ParseLeadingInt(field, value))
        return -1;
    return value > 0 ? value - 1 : value;
}

struct Corner {
    int vertex = -1;
    int uv = -1;
};

// "v", "v/t", "v//n", "v/t/n": the first field is the vertex, a non-empty second field the
// texture coordinate; further fields are ignored.
Corner CornerOf(std::string_view token)
{
    Corner c;
    const std::size_t slash = token.find('/');
    c.vertex = IndexOf(token.substr(0, slash));
    if (slash != std::string_view::npos) {
        std::string_view rest = token.substr(slash + 1);
        const std::size_t next = rest.find('/');
        const std::string_view field = rest.substr(0, next);
        if (!field.empty())
            c.uv = IndexOf(field);
    }
    return c;
}

}  // namespace

void ParseObjText(std::string_view utf8Text, ObjectMesh& mesh)
{
    int currentMaterial = -1;
    std::vector<std::string_view> tokens;
    std::vector<Corner> corners;
    // Name -> index into materialNames (a hostile file with many names stays linear).
    std::unordered_map<std::string, int> materialIndex;
    for (std::size_t k = 0; k < mesh.materialNames.size(); ++k)
        materialIndex.emplace(mesh.materialNames[k], int(k));
    std::size_t pos = 0;
    std::string_view rawLine;
    while (NextTextLine(utf8Text, pos, rawLine)) {
        const std::string_view line = Trim(rawLine);
        if (line.empty() || line.front() == '#')
            continue;
        Tokenize(line, tokens);
        const std::string_view keyword = tokens.front();
        if (keyword == "v") {
            mesh.x.push_back(CoordinateOf(tokens, 1));
            mesh.y.push_back(CoordinateOf(tokens, 2));
            mesh.z.push_back(CoordinateOf(tokens, 3));
        } else if (keyword == "vt") {
            mesh.u.push_back(CoordinateOf(tokens, 1));
            mesh.v.push_back(CoordinateOf(tokens, 2));
        } else if (keyword == "usemtl") {
            if (tokens.size() < 2)
                continue;
            const auto [it, added] = materialIndex.emplace(std::string(tokens[1]), int(mesh.materialNames.size()));
            if (added)
                mesh.materialNames.push_back(it->first);
            currentMaterial = it->second;
        } else if (keyword == "f") {
            const std::size_t count = tokens.size() - 1;
            if (count != 3 && count != 4)
                continue;
            corners.clear();
            for (std::size_t k = 1; k < tokens.size(); ++k)
                corners.push_back(CornerOf(tokens[k]));
            mesh.cornerCount.push_back(int(count));
            for (std::size_t k = 0; k < 4; ++k) {
                mesh.cornerVertex[k].push_back(k < count ? corners[k].vertex : -1);
                mesh.cornerUv[k].push_back(k < count ? corners[k].uv : -1);
            }
            mesh.material.push_back(currentMaterial);
        }
    }
}

ObjectMesh ParseObjBytes(std::string_view bytes, std::string* error)
{
    try {
        ObjectMesh mesh;
        std::string text;
        if (!DecodeTextToUtf8(bytes, text, error))
            return mesh;
        ParseObjText(text, mesh);
        return mesh;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "not enough memory to read the model";
        return ObjectMesh();
    }
}

ObjectMesh ReadObj(const std::string& path, std::string* error)
{
    std::string why;
    std::string text;
    if (!ReadTextFile(path, text, &why)) {
        if (error)
            *error = why;
        return ObjectMesh();
    }
    try {
        ObjectMesh mesh;
        ParseObjText(text, mesh);
        return mesh;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "Could not read \"" + path + "\": not enough memory.";
        return ObjectMesh();
    }
}
