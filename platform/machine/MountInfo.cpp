// SPDX-License-Identifier: GPL-2.0-or-later
// Reading mountinfo (MountInfo.h).
#include "platform/machine/MountInfo.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace capx::machine {
namespace {

// The mount table writes space, tab, newline and backslash as \ooo.
std::string UnescapeOctal(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char* d = text.c_str() + i + 1;
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
                out.push_back(static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// A decimal mount ID; -1 when the field is none.
int Number(const std::string& field) {
    if (field.empty() || field.size() > 9) return -1;
    int n = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

bool ParseMountLine(const std::string& line, MountEntry* m) {
    std::vector<std::string> fields;
    for (size_t start = 0; start < line.size();) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") dash++;
    if (dash + 2 >= fields.size()) return false;
    m->id = Number(fields[0]);
    m->parent = Number(fields[1]);
    m->devNumber = fields[2];
    m->root = UnescapeOctal(fields[3]);
    m->mountPoint = UnescapeOctal(fields[4]);
    m->options = fields[5];
    m->fsType = fields[dash + 1];
    m->source = UnescapeOctal(fields[dash + 2]);
    m->superOptions = dash + 3 < fields.size() ? fields[dash + 3] : "";
    return true;
}

bool ReadMountTable(const std::string& path, std::vector<MountEntry>* mounts, std::string* why) {
    mounts->clear();
    FILE* table = fopen(path.c_str(), "re");
    if (table == nullptr) {
        *why = strerror(errno);
        return false;
    }
    char* text = nullptr;
    size_t room = 0;
    ssize_t length;
    while ((length = getline(&text, &room, table)) >= 0) {
        std::string line(text, static_cast<size_t>(length));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        MountEntry m;
        if (ParseMountLine(line, &m)) mounts->push_back(m);
    }
    free(text);
    fclose(table);
    return true;
}

bool HasMountOption(const std::string& options, const std::string& name) {
    size_t begin = 0;
    while (begin <= options.size()) {
        size_t end = options.find(',', begin);
        if (end == std::string::npos) end = options.size();
        if (options.compare(begin, end - begin, name) == 0) return true;
        begin = end + 1;
    }
    return false;
}

}  // namespace capx::machine
