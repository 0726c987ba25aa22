// Removing a tree (the run's temporary directory, what was left in it) never reaches
// through a link: a link is removed itself, whatever it leads to survives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/TreeRemoval.h"
#include "support/TempDir.h"

namespace bmr::platform {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "keep";
}

// Outside the tree: what links inside it lead to.
struct Precious {
    explicit Precious(const fs::path& base) : dir(base / "precious") {
        write(dir / "save.dat");
        write(dir / "sub/more.dat");
    }
    bool whole() const { return fs::exists(dir / "save.dat") && fs::exists(dir / "sub/more.dat"); }
    fs::path dir;
};

TEST(TreeRemoval, LinksAtAnyDepthAreRemovedNotEntered) {
    const test::TempDir scratch;
    const Precious precious(scratch.path());
    const fs::path tree = scratch.path() / ".temp";
    write(tree / "bmr-partial");
    write(tree / "sub/bmr-old-engine.dll");
    fs::create_directories(tree / "sub/deeper");
    fs::create_directory_symlink(precious.dir, tree / "link");
    fs::create_directory_symlink(precious.dir, tree / "sub/deeper/link");
    fs::create_symlink(precious.dir / "save.dat", tree / "sub/file-link");
    fs::create_symlink(scratch.path() / "gone", tree / "dangling");

    EXPECT_TRUE(removeTree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(precious.whole());

    // A tree that is itself a link: only the link goes.
    fs::create_directory_symlink(precious.dir, tree);
    EXPECT_TRUE(removeTree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(precious.whole());
}

// Windows marks junctions, symbolic links and mount points as reparse points, whatever
// else their attributes say; libstdc++ there sees a junction as a plain directory.
TEST(TreeRemoval, AnyReparsePointIsALink) {
    constexpr std::uint32_t directory = 0x10, archive = 0x20, normal = 0x80, reparsePoint = 0x400;
    const struct {
        std::uint32_t attributes;
        EntryKind kind;
    } rows[] = {{directory, EntryKind::Directory},
                {directory | reparsePoint, EntryKind::Link},
                {archive | reparsePoint, EntryKind::Link},
                {archive, EntryKind::Other},
                {normal, EntryKind::Other}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attributes);
        EXPECT_EQ(kindFromWindowsAttributes(row.attributes), row.kind);
    }
}

// The walk never enters what the inspection calls a link. A real directory stands in for
// a junction here (the Windows table does the same under Wine, which cannot make one):
// its content stands for the junction's target and survives.
TEST(TreeRemoval, AnEntryInspectedAsALinkIsNeverEntered) {
    const test::TempDir scratch;
    const fs::path tree = scratch.path() / ".temp";
    const fs::path junction = tree / "sub/junction";
    write(junction / "target.dat");
    write(tree / "bmr-partial");
    const auto inspect = [&](const fs::path& path) {
        return path == junction ? kindFromWindowsAttributes(0x10 | 0x400) : inspectEntry(path);
    };
    EXPECT_FALSE(removeTree(tree, inspect)) << "a directory cannot be unlinked as a link: it stays";
    EXPECT_TRUE(fs::exists(junction / "target.dat"));
    EXPECT_FALSE(fs::exists(tree / "bmr-partial"));
}

}  // namespace
}  // namespace bmr::platform
