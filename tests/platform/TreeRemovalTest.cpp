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
    WalkHooks hooks;
    hooks.kindOf = [&](const fs::path& path, EntryKind seen) {
        return path == junction ? kindFromWindowsAttributes(0x10 | 0x400) : seen;
    };
    EXPECT_FALSE(removeTree(tree, hooks)) << "a directory cannot be unlinked as a link: it stays";
    EXPECT_TRUE(fs::exists(junction / "target.dat"));
    EXPECT_FALSE(fs::exists(tree / "bmr-partial"));
}

// Another account that can write the tree swaps a directory for a link to a directory
// outside, between the walk's look at the entry and its descent into it (the hook stands
// for that moment, which a real swap hits by luck). The walk never goes through the link:
// what lies outside survives, wherever in the tree the swap happens.
TEST(TreeRemoval, ADirectorySwappedForALinkMidWalkIsNotFollowed) {
    const struct {
        const char* label;
        const char* swapped;  // relative to the tree; "" is the tree itself
        bool emptyOnly;       // emptyDirectory instead of removeTree
    } rows[] = {
        {"a directory in the tree", "d", false},
        {"a directory two levels down", "d/sub", false},
        {"the tree itself", "", false},
        {"the directory being emptied", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const test::TempDir scratch;
        const Precious precious(scratch.path());
        const fs::path tree = scratch.path() / ".temp";
        for (int i = 0; i < 20; ++i) {
            write(tree / "d" / ("f" + std::to_string(i)));
            write(tree / "d/sub" / ("g" + std::to_string(i)));
        }
        write(tree / "bmr-partial");
        const fs::path victim = row.swapped[0] == '\0' ? tree : tree / row.swapped;
        bool swapped = false;
        WalkHooks hooks;
        hooks.beforeEntering = [&](const fs::path& path) {
            if (path == victim && !swapped) {
                fs::rename(victim, scratch.path() / "moved-away");
                fs::create_directory_symlink(precious.dir, victim);
                swapped = true;
            }
        };
        if (row.emptyOnly) {
            EXPECT_FALSE(emptyDirectory(tree, hooks)) << "a link is no directory to empty";
        } else {
            EXPECT_TRUE(removeTree(tree, hooks)) << "the link swapped in goes as itself";
            EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
        }
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(precious.whole());
    }
}

}  // namespace
}  // namespace bmr::platform
