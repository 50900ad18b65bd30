// The media reader and a disk that stops answering: a FUSE file system of the
// test's own whose reads of one file wait until the test lets them go. Reads
// stuck on it refuse only its files; a picture on the local disk is read and
// decoded as ever, and the stuck file system is read again once it answers.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "TavixCanvas/MediaRead.h"
#include "tavix_test/SolidPicture.h"
#include "tavix_test/StuckMount.h"

namespace {

using namespace std::chrono_literals;

std::string ReadWhole(const std::string& path, std::chrono::milliseconds stall)
{
    return TavixCanvas::ReadMediaFile(
        path, [](const guchar*, std::size_t) { return true; }, {}, 0, nullptr, stall);
}

} // namespace

TEST(MediaRead, AStuckFileSystemRefusesOnlyItsOwnFiles)
{
    tavix_test::StuckShare share;
    tavix_test::StuckMount& disk = share.disk;
    const std::string here = share.dir.File("here.png");
    ASSERT_TRUE(tavix_test::SaveSolidPng(here, 40, 30, 0x3080c0ff));
    if (!disk.Mounted()) {
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
    }
    const std::string stuck = disk.Path("stuck.png");

    // Reads of the stuck file give up after their stall, their readers still
    // waiting in the kernel; past as many as a disk may hold, its files are
    // refused at once.
    std::string said;
    for (int i = 0; i < 40 && said.find("does not answer") == std::string::npos; ++i) {
        said = ReadWhole(stuck, 50ms);
        ASSERT_FALSE(said.empty()) << "the stuck file was read";
    }
    EXPECT_NE(said.find("the disk does not answer"), std::string::npos) << said;

    // The local disk goes on: its picture is read and decoded.
    const TavixCanvas::LoadedPicture local = TavixCanvas::LoadPicture(here, 0, 0);
    EXPECT_EQ(local.error, "");
    EXPECT_TRUE(local.complete);
    ASSERT_NE(local.Pixbuf(), nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(local.Pixbuf()), 40);

    // Once the file system answers again, its waiting readers end and its
    // files are read again.
    disk.Answer();
    const auto end = std::chrono::steady_clock::now() + 20s;
    do {
        said = ReadWhole(stuck, 5s);
    } while (!said.empty() && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(said, "");
}

namespace {

// The address space of the process now, in bytes.
std::size_t AddressSpace()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoul(line.substr(7)) * 1024;
        }
    }
    return 0;
}

} // namespace

// A reader stuck in the kernel costs its small stack and its buffers, no
// more (no stack of the usual size, no malloc arena of its own): a program
// under a limit of its address space survives the stuck readers of many disks.
TEST(MediaRead, AStuckReaderCostsItsStackAndBuffersOnly)
{
    tavix_test::StuckShare share;
    tavix_test::StuckMount& disk = share.disk;
    if (!disk.Mounted()) {
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
    }
    const std::string stuck = disk.Path("stuck.png");
    ReadWhole(stuck, 50ms); // what the first reader sets up once
    const std::size_t before = AddressSpace();
    constexpr int kReaders = 12;
    for (int i = 0; i < kReaders; ++i) {
        ASSERT_NE(ReadWhole(stuck, 50ms), "") << "the stuck file was read";
    }
    const std::size_t grown = AddressSpace() - before;
    EXPECT_LE(grown, static_cast<std::size_t>(kReaders) * 4 * 1024 * 1024)
        << grown / kReaders / 1024 << " KB for each stuck reader";
}
