// A tiny read-only file system whose media fail where a worn card would: a folder that cannot be listed to its
// end and a file whose data cannot be read. Usage: faultyfs MOUNTPOINT [OPTIONS] (runs in the foreground until
// unmounted; OPTIONS go to -o, e.g. fsname=/dev/loop3 to pose as a card's view).
#define FUSE_USE_VERSION 35
#include <cerrno>
#include <cstring>
#include <fuse.h>
#include <string>

namespace {

const char GoodText[] = "good data\n";
constexpr off_t BadSize = 8192;

int getattr(const char* path, struct stat* st, struct fuse_file_info*) {
    std::memset(st, 0, sizeof(*st));
    const std::string p(path);
    if (p == "/" || p == "/DCIM" || p == "/BROKEN") {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
    } else if (p == "/good.txt" || p == "/BROKEN/first.txt") {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = sizeof(GoodText) - 1;
    } else if (p == "/DCIM/bad.bin") {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = BadSize;
    } else {
        return -ENOENT;
    }
    st->st_mtime = 1600000000;
    return 0;
}

int readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*, enum fuse_readdir_flags) {
    const std::string p(path);
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    const auto add = [&](const char* name) { fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)); };
    if (p == "/") {
        add("good.txt");
        add("DCIM");
        add("BROKEN");
        return 0;
    }
    if (p == "/DCIM") {
        add("bad.bin");
        return 0;
    }
    if (p == "/BROKEN") {
        // A bad block in the directory's clusters: the listing breaks off.
        return -EIO;
    }
    return -ENOENT;
}

int open(const char* path, struct fuse_file_info* fi) {
    struct stat st;
    if (getattr(path, &st, fi) != 0) {
        return -ENOENT;
    }
    return (fi->flags & O_ACCMODE) == O_RDONLY ? 0 : -EROFS;
}

int read(const char* path, char* out, size_t size, off_t offset, struct fuse_file_info*) {
    const std::string p(path);
    if (p == "/DCIM/bad.bin") {
        return -EIO;
    }
    const off_t length = sizeof(GoodText) - 1;
    if (offset >= length) {
        return 0;
    }
    const size_t n = std::min(size, static_cast<size_t>(length - offset));
    std::memcpy(out, GoodText + offset, n);
    return static_cast<int>(n);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        return 2;
    }
    struct fuse_operations ops = {};
    ops.getattr = getattr;
    ops.readdir = readdir;
    ops.open = open;
    ops.read = read;
    char arg0[] = "faultyfs";
    char fg[] = "-f";
    char single[] = "-s";
    char dashO[] = "-o";
    char* args[] = {arg0, fg, single, argv[1], dashO, argc == 3 ? argv[2] : nullptr, nullptr};
    return fuse_main(argc == 3 ? 6 : 4, args, &ops, nullptr);
}
