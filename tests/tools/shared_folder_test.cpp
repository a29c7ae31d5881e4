// tavrin-scan writing into a folder that others write into too: files
// planted by another user, a second writer numbering the same documents,
// and the end of the six-digit numbering.
#include "tool_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tavrin_scan::testing {
namespace {

constexpr int file_failure = 5;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scenario of `count` small documents on simulated time.
fs::path many_documents(const fs::path& folder, int count) {
    std::string documents;
    for (int i = 0; i < count; ++i)
        documents += std::string(i ? "," : "") + R"({ "micr": "C011000015C 4400123D 0042", "front": ")" +
                     std::string(TAVRIN_SCAN_DATA) + R"(/cheque_67_front.pbm", "back": ")" +
                     std::string(TAVRIN_SCAN_DATA) + R"(/cheque_67_back.pbm" })";
    const fs::path file = folder / "many.json";
    std::ofstream(file) << R"({ "product": "0x2401", "time": "simulated", "documents": [)" << documents << "] }";
    return file;
}

// In a child about to run the tool: `where` becomes a file system of its
// own, 256 KiB and nearly full, seen by that child alone. False where the
// system gives no mount namespace.
bool on_a_nearly_full_file_system(const std::string& where) {
    const auto put = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
    };
    if (::unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(::getuid());
        const std::string gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + uid + " 1") || !put("/proc/self/gid_map", "0 " + gid + " 1"))
            return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=256k") != 0)
        return false;
    const int fd = ::open((where + "/fill").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string block(4096, '\0');
    for (int i = 0; fd >= 0 && i < 50; ++i)
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Fault: a full disk reported as a file that could not be created.
TEST_F(ToolTest, AFullDiskIsSaidToBeFull) {
    constexpr int no_file_system = 99;
    const std::string small = (dir / "small").string();
    fs::create_directory(small);
    tool_process p({"--virtual", scenario("one_document.json"), "scan", "--formats", "raw", "--out", small + "/out"},
                   {}, false, [small] {
                       if (!on_a_nearly_full_file_system(small)) ::_exit(no_file_system);
                   });
    const auto run = p.finish();
    if (run.status == no_file_system) GTEST_SKIP() << "no mount namespace here for a small file system";
    EXPECT_EQ(run.status, file_failure) << run.err;
    EXPECT_NE(run.err.find("W000001A.raw failed: the disk is full"), std::string::npos) << run.err;
}

// Fault: a temporary name another user can guess, so that a planted link
// is opened with O_TRUNC and a file outside the folder becomes empty.
TEST_F(ToolTest, PlantedLinksInASharedFolderReachNoOtherFile) {
    const fs::path important = dir / "important";
    std::ofstream(important) << "keep me";
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    std::vector<fs::path> planted;
    // Planted under the names the tool and the library would use for this
    // pid; the library's names taken, its write fails and the tool probes
    // why.
    tool_process p({"--virtual", scenario("one_document.json"), "scan", "--out", shared.string()}, {}, false, [&] {
        const std::string pid = std::to_string(::getpid());
        for (const char* name : {"W000001A.bmp", "W000001B.bmp", "W000001A.tif", "W000001B.tif"})
            fs::create_symlink(important, shared / (".tavrin-scan-" + pid + "-" + name));
        for (int n = 0; n < 64; ++n)
            fs::create_symlink(important, shared / (".tavrin-" + pid + "-" + std::to_string(n) + ".part"));
    });
    const auto run = p.finish();
    EXPECT_EQ(contents(important), "keep me");
    EXPECT_EQ(run.status, 0) << run.err;
    std::size_t links = 0;
    for (const auto& e : fs::directory_iterator(shared)) links += e.is_symlink() ? 1 : 0;
    EXPECT_EQ(links, 68u) << "the planted links are left alone";
    for (const char* name : {"W000001A.bmp", "W000001B.bmp", "W000001A.tif", "W000001B.tif"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared / name))) << name;
}

// Fault: a number taken by the other writer between numbering and renaming
// fails the batch and throws the scanned cheque away.
TEST_F(ToolTest, TwoWritersInOneFolderLoseNoDocument) {
    constexpr int each = 60;
    const fs::path scenario_file = many_documents(dir, each);
    const fs::path same = dir / "same";
    std::vector<std::string> args{"--virtual", scenario_file.string(), "--json",    "scan",
                                  "--count",   std::to_string(each),   "--formats", "bmp,g4",
                                  "--out",     same.string()};
    tool_process first(args);
    tool_process second(args);
    std::vector<tool_run> runs(2);
    std::thread other([&] { runs[1] = second.finish(); });
    runs[0] = first.finish();
    other.join();

    std::set<std::string> numbers;
    for (const auto& run : runs) {
        EXPECT_EQ(run.status, 0) << run.err;
        const auto objects = run.objects();
        ASSERT_EQ(objects.size(), each + 1u);
        EXPECT_EQ(objects.back()["documents"], each);
        for (int i = 0; i < each; ++i) {
            EXPECT_TRUE(numbers.insert(objects[i]["number"].get<std::string>()).second)
                << "number given twice: " << objects[i]["number"];
            for (const auto& f : objects[i]["files"])
                EXPECT_EQ(fs::file_size(f["path"].get<std::string>()), f["bytes"].get<std::uintmax_t>());
        }
    }
    EXPECT_EQ(names_in(same).size(), 2u * each * 4) << "four files per document, nothing else";
}

// Fault: a seventh digit in the names, or a cheque scanned that no name is
// left for.
TEST_F(ToolTest, NumberingEndsAtSixDigits) {
    struct row {
        std::string existing;
        int documents_written;
    };
    for (const row& r : {row{"W999999A.bmp", 0}, row{"W999998B.tif", 1}, row{"W1000000A.bmp", 0}}) {
        const fs::path out = dir / r.existing;
        fs::create_directory(out);
        std::ofstream(out / r.existing) << "earlier";
        auto run = run_tool({"--virtual", scenario("two_good_documents.json"), "--json", "scan", "--count", "2",
                             "--formats", "bmp", "--out", out.string()});
        EXPECT_EQ(run.status, file_failure) << r.existing << ": " << run.err;
        EXPECT_NE(run.err.find("no document number is left"), std::string::npos) << run.err;
        const auto objects = run.objects();
        ASSERT_FALSE(objects.empty());
        EXPECT_EQ(objects.back()["documents"], r.documents_written) << r.existing;
        EXPECT_EQ(names_in(out).size(), 1u + 2 * r.documents_written) << r.existing;
    }
}

// Fault: a prefix too long for a file name reported as an internal error.
TEST_F(ToolTest, APrefixTooLongForAFileName) {
    auto run = run_tool(
        {"--virtual", scenario("one_document.json"), "scan", "--name", std::string(250, 'N'), "--out", dir.string()});
    EXPECT_EQ(run.status, file_failure) << run.err;
    EXPECT_NE(run.err.find("--name: the prefix is too long"), std::string::npos) << run.err;
    EXPECT_TRUE(names_in(dir).empty());
}

} // namespace
} // namespace tavrin_scan::testing
