// Deleting to the desktop trash. XDG_DATA_HOME points at a temporary folder
// before GLib first reads it, so no real trash is ever touched; this program
// holds nothing else for that reason.
#include "TavixCanvas/FileTrash.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using tavix_test::ReadFile;
using tavix_test::TempDir;

namespace {

// One data folder for the whole program, set before any test runs.
class TrashHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir_ = std::make_unique<TempDir>();
        ::setenv("XDG_DATA_HOME", dir_->File("data").c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }
    static std::string Data() { return std::getenv("XDG_DATA_HOME"); }

private:
    std::unique_ptr<TempDir> dir_;
};

const auto* const g_home = ::testing::AddGlobalTestEnvironment(new TrashHome);

} // namespace

TEST(Trash, MovesTheEntryWithItsInfoFile)
{
    // The files live next to the data folder, on the same volume as its trash.
    const std::string base = fs::path(TrashHome::Data()).parent_path().string();
    fs::create_directories(base + "/docs/folder/inner");
    const std::string file = base + "/docs/report 1.txt";
    FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("keep me", out);
    std::fclose(out);

    std::string error;
    ASSERT_TRUE(T::MoveToTrash(file, &error)) << error;
    EXPECT_FALSE(fs::exists(file));
    const std::string trash = TrashHome::Data() + "/Trash";
    EXPECT_EQ(ReadFile(trash + "/files/report 1.txt").value_or(""), "keep me");
    const std::string info = ReadFile(trash + "/info/report 1.txt.trashinfo").value_or("");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
    EXPECT_NE(info.find("Path=" + base + "/docs/report%201.txt"), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;

    ASSERT_TRUE(T::MoveToTrash(base + "/docs/folder", &error)) << error;
    EXPECT_TRUE(fs::is_directory(trash + "/files/folder/inner"));
    EXPECT_TRUE(fs::exists(trash + "/info/folder.trashinfo"));
}

TEST(Trash, MissingEntryIsAnErrorAndChangesNothing)
{
    std::string error;
    EXPECT_FALSE(T::MoveToTrash(TrashHome::Data() + "/../no such file", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(T::MoveToTrash("", &error));
}
