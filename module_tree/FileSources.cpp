// File sources: where the reader gets the bytes of module files.  The
// reader only ever asks a ModuleFileSource for a file by path, for the
// configuration root and for a file's identity; the filesystem source
// answers from the real filesystem and environment, refusing a file over
// the size limit before reading it.  Relies on nothing else in the
// library.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ModuleTextFileIO.h"

namespace VARN {

namespace fs = std::filesystem;

std::string ModuleFileSource::tooLarge(const std::string& size, std::size_t limit) {
    return "file is " + size + " bytes, more than the limit of " + std::to_string(limit) + " bytes (maxFileSize)";
}

ModuleFileSource::~ModuleFileSource() = default;

bool ModuleFileSource::configurationRoot(std::string& root) {
    const char* value = std::getenv("KELMFILES");
    if (value == nullptr || *value == '\0') return false;
    root = value;
    return true;
}

std::string ModuleFileSource::identity(const std::string& path) {
    return fs::path(path).lexically_normal().string();
}

ModuleFileSource::Status FileSystemSource::load(const std::string& path, std::size_t maxSize, std::string& contents,
                                                std::string& error) {
    std::error_code code;
    fs::file_status status = fs::status(path, code);
    if (status.type() == fs::file_type::not_found) return Status::NotFound;
    if (code) {
        error = code.message();
        return Status::Failed;
    }
    if (status.type() == fs::file_type::directory) {
        error = "is a directory";
        return Status::Failed;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return Status::Failed;
    }
    // The size is known before anything is read, so an oversized file is
    // refused without allocating for it.  Streams that cannot seek (pipes)
    // are read in chunks under the same limit.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    std::string data;
    if (in && size >= 0) {
        if (static_cast<unsigned long long>(size) > maxSize) {
            error = tooLarge(std::to_string(size), maxSize);
            return Status::Failed;
        }
        in.seekg(0, std::ios::beg);
        data.resize(static_cast<std::size_t>(size));
        in.read(data.data(), size);
        if (in.gcount() != size) {
            error = "could not read the whole file";
            return Status::Failed;
        }
    } else {
        in.clear();
        in.seekg(0, std::ios::beg);
        in.clear();
        std::array<char, 65536> chunk;
        while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
            if (data.size() + static_cast<std::size_t>(in.gcount()) > maxSize) {
                error = tooLarge("more than " + std::to_string(maxSize), maxSize);
                return Status::Failed;
            }
            data.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        }
        if (in.bad()) {
            error = "read error";
            return Status::Failed;
        }
    }
    contents.swap(data);
    return Status::Loaded;
}

std::string FileSystemSource::identity(const std::string& path) {
    std::error_code code;
    fs::path canonical = fs::weakly_canonical(path, code);
    if (code) return ModuleFileSource::identity(path);
    return canonical.string();
}

}  // namespace VARN
