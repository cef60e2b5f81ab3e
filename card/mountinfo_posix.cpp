#include "mountinfo_posix.h"

#include <cstdio>
#include <cstdlib>

std::string mountInfoUnescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* digits = field.c_str() + i + 1;
            if (digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' && digits[2] >= '0' &&
                digits[2] <= '7') {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::string mountInfoEscape(const std::string& field) {
    std::string out;
    for (unsigned char c : field) {
        if (c <= ' ' || c == '\\' || c == 0x7F) {
            char code[5];
            std::snprintf(code, sizeof code, "\\%03o", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool parseMountInfoLine(const std::string& line, MountInfoEntry* entry) {
    std::vector<std::string> fields;
    const char* p = line.c_str();
    while (*p) {
        while (*p == ' ' || *p == '\n') {
            ++p;
        }
        const char* start = p;
        while (*p && *p != ' ' && *p != '\n') {
            ++p;
        }
        if (p > start) {
            fields.emplace_back(start, p);
        }
    }
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") {
        ++separator;
    }
    if (fields.size() < 6 || separator + 2 >= fields.size()) {
        return false;
    }
    entry->device = fields[2];
    entry->root = mountInfoUnescape(fields[3]);
    entry->mountDir = mountInfoUnescape(fields[4]);
    entry->mountOptions = fields[5];
    entry->fsType = mountInfoUnescape(fields[separator + 1]);
    entry->source = mountInfoUnescape(fields[separator + 2]);
    entry->superOptions = separator + 3 < fields.size() ? fields[separator + 3] : std::string();
    return true;
}

std::vector<MountInfoEntry> parseMountInfo(const std::string& text) {
    std::vector<MountInfoEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        MountInfoEntry entry;
        if (parseMountInfoLine(text.substr(start, end - start), &entry)) {
            entries.push_back(entry);
        }
        start = end + 1;
    }
    return entries;
}

std::vector<MountInfoEntry> readMountInfo() {
    std::vector<MountInfoEntry> mounts;
    FILE* file = std::fopen("/proc/self/mountinfo", "re");
    if (!file) {
        return mounts;
    }
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, file) > 0) {
        MountInfoEntry entry;
        if (parseMountInfoLine(line, &entry)) {
            mounts.push_back(entry);
        }
    }
    std::free(line);
    std::fclose(file);
    return mounts;
}
