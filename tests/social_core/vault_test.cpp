// The credential vault on temporary folders: files and their modes, line order
// and format, the older scrambled form, damaged and tampered values, failing
// reads and writes, and two programs writing at once.
#include "TavixSocial/CredentialVault.h"
#include "VaultTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace social_test;
using tavix_test::ReadFile;
using tavix_test::TempDir;
using TavixSocial::CredentialVault;

namespace {

// Neither "data" nor "vault" exists at the start; the vault makes both on first use. Tests that
// write creds.dat by hand therefore call Store first, which also gives them a key.
struct VaultFixture {
    TempDir temp;
    CredentialVault vault;
    VaultFixture() { vault.directory = temp.File("data/vault"); }
    std::string Path(const std::string& name) const { return vault.directory + "/" + name; }
    std::string Creds() const { return Path("creds.dat"); }
    std::string Key() const { return Path("vault.key"); }
    // Replaces the whole file. Binary mode keeps "\r\n" and "\n" as given, and the temporary
    // stream closes at the end of the statement, so the next vault call reads the full content.
    void WriteCreds(const std::string& content) const { std::ofstream(Creds(), std::ios::binary) << content; }
    std::string Get(const std::string& id) const
    {
        // The starting text lets a caller tell an empty stored value from an output that was never
        // written.
        std::string value = "unset";
        std::string error;
        EXPECT_TRUE(vault.Retrieve(id, value, &error)) << id << ": " << error;
        return value;
    }
};

std::string KeyOf(const VaultFixture& f)
{
    // A key file that is missing or cannot be read gives the same "" as an empty one.
    return ReadFile(f.Key()).value_or("");
}

} // namespace

TEST(CredentialVault, EmptyIdIsRefusedAndTouchesNothing)
{
    VaultFixture f;
    std::string error;
    EXPECT_FALSE(f.vault.Store("", "secret", &error));
    EXPECT_EQ(error, "account id must not be empty");
    // Even the outer folder is absent, so the id is checked before anything is created.
    EXPECT_FALSE(Exists(f.temp.File("data")));
}

TEST(CredentialVault, RetrieveInAnEmptyFolderMakesOnlyTheKey)
{
    VaultFixture f;
    // With umask 0 the modes checked below are exactly those the vault asked for; a strict umask
    // could hide a request that is too wide. The mask belongs to the whole process, so it is put
    // back right after the call.
    const mode_t old = ::umask(0);
    std::string out = "stale";
    std::string error = "stale";
    EXPECT_FALSE(f.vault.Retrieve("mastodon-a", out, &error));
    ::umask(old);
    // Both outputs started as "stale", so they must be cleared even when nothing is found. A false
    // result with an empty error means "not there"; a false result with a text means a failure.
    EXPECT_EQ(out, "");
    EXPECT_EQ(error, "") << "a missing entry is no error";
    EXPECT_EQ(KeyOf(f).size(), 32u);
    EXPECT_EQ(ModeOf(f.Key()), 0600u) << "owner-only even with umask 0";
    EXPECT_EQ(ModeOf(f.vault.directory), 0700u);
    EXPECT_FALSE(Exists(f.Creds()));
    EXPECT_FALSE(f.vault.Has("mastodon-a"));
}

TEST(CredentialVault, StoreReplacesAndKeepsOneLinePerId)
{
    VaultFixture f;
    const mode_t old = ::umask(0);
    ASSERT_TRUE(f.vault.Store("x-me", "first"));
    ASSERT_TRUE(f.vault.Store("x-me", "second"));
    ::umask(old);
    EXPECT_EQ(f.Get("x-me"), "second");
    EXPECT_EQ(CredsLines(f.Creds()).size(), 1u);
    EXPECT_EQ(ModeOf(f.Creds()), 0600u);
    const std::string content = ReadFile(f.Creds()).value_or("");
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(content.find('\r'), std::string::npos) << "lines end in LF";
    EXPECT_EQ(content.find("second"), std::string::npos) << "values are never in the clear";
    EXPECT_TRUE(f.vault.Has("x-me"));
}

TEST(CredentialVault, ReplacingAWiderFileLeavesItOwnerOnly)
{
    VaultFixture f;
    ASSERT_TRUE(f.vault.Store("a", "1"));
    // Widens the mode by hand. Storing another id writes the file anew, and the result must not
    // take over the 0644.
    ASSERT_EQ(::chmod(f.Creds().c_str(), 0644), 0);
    ASSERT_TRUE(f.vault.Store("b", "2"));
    EXPECT_EQ(ModeOf(f.Creds()), 0600u);
}

TEST(CredentialVault, LinesInByteOrderOfTheRawIds)
{
    VaultFixture f;
    // Stored out of order on purpose. The bytes compare as unsigned: 'B' (0x42) comes before 'a'
    // (0x61), "a\x01" falls between "a" and "ab", and 0xC3 comes last, where a signed comparison
    // would put it first.
    for (const char* id : {"b", "a", "ab", "\xC3\xA9", "B", "a\x01"})
        ASSERT_TRUE(f.vault.Store(id, std::string("v-") + id));
    std::vector<std::string> ids;
    for (const auto& [id, payload] : CredsLines(f.Creds()))
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "a\x01", "ab", "b", "\xC3\xA9"}));
}

TEST(CredentialVault, AnyBytesRoundTripAndTheFormatHolds)
{
    VaultFixture f;
    static const char kNasty[] = "tab\there\nnew line\r\nnul\0end \xFF\xFE";
    // The explicit length keeps the NUL inside the text, where a plain conversion would stop, and
    // leaves out only the closing one.
    const std::string nasty(kNasty, sizeof kNasty - 1);
    // The id holds the file's own separators, TAB and newline. They must not split the line, so
    // the count below is still 3.
    const std::string id = "id\twith\nnewline";
    ASSERT_TRUE(f.vault.Store(id, nasty));
    ASSERT_TRUE(f.vault.Store("empty", ""));
    ASSERT_TRUE(f.vault.Store("json", R"({"access_token":"t","refresh_token":"r"})"));
    EXPECT_EQ(f.Get(id), nasty);
    EXPECT_EQ(f.Get("empty"), "");
    EXPECT_EQ(f.Get("json"), R"({"access_token":"t","refresh_token":"r"})");
    EXPECT_EQ(CredsLines(f.Creds()).size(), 3u);
}

TEST(CredentialVault, ReadingSkipsBadLinesTakesTheLaterDuplicateAndIgnoresCr)
{
    VaultFixture f;
    ASSERT_TRUE(f.vault.Store("a", "one"));
    ASSERT_TRUE(f.vault.Store("b", "two"));
    // Taken before "a" is stored again, so lines[0] keeps the sealed "one". CredsLines gives
    // decoded payloads, which is why they go through B64 again below.
    const auto lines = CredsLines(f.Creds());
    ASSERT_EQ(lines.size(), 2u);
    // "b" sealed for id "b" also under id "a"'s line: a second line of "a" that
    // comes later wins, and it carries a's own sealed value.
    ASSERT_TRUE(f.vault.Store("a", "three"));
    const std::string aThree = CredsLines(f.Creds())[0].second;
    // In order: an empty line, "a" with "one", a line without a TAB, a line with only CR, "b", and
    // "a" again with "three". The last line has no line end and must still count.
    const std::string file = "\n" + B64("a") + "\t" + B64(lines[0].second) + "\r\n" + "no tab here\r\n" + "\r\n" +
        B64("b") + "\t" + B64(lines[1].second) + "\r\n" + B64("a") + "\t" + B64(aThree);
    f.WriteCreds(file);
    EXPECT_EQ(f.Get("a"), "three");
    EXPECT_EQ(f.Get("b"), "two");
}

TEST(CredentialVault, SavesWriteEveryPayloadInCanonicalBase64)
{
    VaultFixture f;
    ASSERT_TRUE(f.vault.Store("a", "alpha"));
    const std::string sealed = CredsLines(f.Creds())[0].second;
    const std::string text = B64(sealed);
    ASSERT_GE(text.size(), 12u);
    // Spellings of the same sealed payload that decode to the same bytes.
    const std::string withoutPadding = text.substr(0, text.find('='));
    std::string strayBits = text;
    const std::size_t lastLetter = text.find('=') == std::string::npos ? std::string::npos : text.find('=') - 1;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The last letter before the padding has low bits that carry no data, so setting one changes
    // the spelling but not the bytes. For example, in "YQ==" the Q is 16; 16 | 1 = 17 is R, and
    // "YR==" also decodes to "a".
    if (lastLetter != std::string::npos)
        strayBits[lastLetter] = alphabet[alphabet.find(text[lastLetter]) | 1];
    struct Case {
        const char* what;
        std::string payload;
    };
    const Case cases[] = {
        {"canonical", text},
        {"a blank and a TAB inside", text.substr(0, 4) + " " + text.substr(4, 4) + "\t" + text.substr(8)},
        {"padding left out", withoutPadding},
        {"stray bits before the padding", strayBits},
        {"a character outside the alphabet first", "*" + text},
    };
    for (const Case& c : cases) {
        // Replaces the file, so the "b" of the round before is gone. One payload holds a TAB
        // itself, so the line has to be split at its first TAB.
        f.WriteCreds(B64("a") + "\t" + c.payload + "\r\n");
        EXPECT_EQ(f.Get("a"), "alpha") << c.what;
        ASSERT_TRUE(f.vault.Store("b", "beta")) << c.what;
        const std::string file = ReadFile(f.Creds()).value_or("");
        // Storing "b" rewrites the line of "a" too. It comes first in byte order and must have the
        // canonical spelling and a bare LF, whichever spelling was read.
        EXPECT_EQ(file.substr(0, file.find('\n') + 1), B64("a") + "\t" + text + "\n") << c.what;
        EXPECT_EQ(f.Get("a"), "alpha") << c.what;
        EXPECT_EQ(f.Get("b"), "beta") << c.what;
    }
}

TEST(CredentialVault, TabAtTheEndOfALineIsAnEmptyText)
{
    VaultFixture f;
    ASSERT_TRUE(f.vault.Store("seed", "x")); // makes the key
    // This also drops "seed". The entry has an id and no payload at all, and reads as a stored
    // empty value, not as a missing entry or a damaged one.
    f.WriteCreds(B64("acct") + "\t\n");
    EXPECT_EQ(f.Get("acct"), "");
}

TEST(CredentialVault, EmptyKeyIsReplacedOtherLengthsAreUsedAsTheyAre)
{
    VaultFixture f;
    ASSERT_TRUE(f.vault.Store("seed", "x"));
    {
        // Opening with trunc and closing at once leaves a key file of zero bytes.
        std::ofstream(f.Key(), std::ios::binary | std::ios::trunc);
    }
    f.WriteCreds("");
    // This lookup is the first use of the vault since the key was emptied, so it is what writes
    // the new 32-byte key.
    EXPECT_FALSE(f.vault.Has("seed"));
    EXPECT_EQ(KeyOf(f).size(), 32u);

    const std::string key16 = "0123456789abcdef";
    std::ofstream(f.Key(), std::ios::binary | std::ios::trunc) << key16;
    // The value has 27 bytes and the key 16, so reading it has to go on past the key's end.
    f.WriteCreds(B64("legacy") + "\t" + B64(Scramble("a value longer than the key", key16)) + "\n");
    EXPECT_EQ(f.Get("legacy"), "a value longer than the key");
    ASSERT_TRUE(f.vault.Store("new", "sealed under a 16-byte key"));
    EXPECT_EQ(f.Get("new"), "sealed under a 16-byte key");
    // The Store above rewrote this entry as well, so it is read a second time.
    EXPECT_EQ(f.Get("legacy"), "a value longer than the key");
    EXPECT_EQ(KeyOf(f), key16) << "a non-empty key file is never replaced";
}

TEST(CredentialVault, ScrambledValuesAreReadAndRewrittenSealed)
{
    VaultFixture f;
    ASSERT_TRUE(f.vault.Store("seed", "x"));
    // The scrambled text must be made with the vault's current key, or it would not read back.
    const std::string key = KeyOf(f);
    const std::string value = R"({"token":"abc"})";
    f.WriteCreds(B64("old") + "\t" + B64(Scramble(value, key)) + "\n");
    EXPECT_EQ(f.Get("old"), value);
    // Storing one account rewrites the whole file, and that is when the old form of the others is
    // replaced; the Retrieve before it is not relied on for this.
    ASSERT_TRUE(f.vault.Store("other", "y"));
    const auto lines = CredsLines(f.Creds());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, "old");
    EXPECT_NE(lines[0].second, Scramble(value, key)) << "rewritten in the sealed form";
    EXPECT_EQ(f.Get("old"), value);

    // The same through Remove.
    f.WriteCreds(B64("old") + "\t" + B64(Scramble(value, key)) + "\n" + B64("gone") + "\t\n");
    EXPECT_TRUE(f.vault.Remove("gone"));
    EXPECT_NE(CredsLines(f.Creds())[0].second, Scramble(value, key));
    EXPECT_EQ(f.Get("old"), value);
}

TEST(CredentialVault, TamperedOrForeignValuesFailAndAreKept)
{
    VaultFixture f;
    ASSERT_TRUE(f.vault.Store("a", "alpha"));
    ASSERT_TRUE(f.vault.Store("b", "beta"));
    auto lines = CredsLines(f.Creds());
    std::string tampered = lines[0].second;
    // Flips one bit in the middle. The length stays the same, so only a check of the content can
    // notice it.
    tampered[tampered.size() / 2] ^= 0x01;
    f.WriteCreds(B64("a") + "\t" + B64(tampered) + "\n" + B64("b") + "\t" + B64(lines[1].second) + "\n");

    std::string out = "stale";
    std::string error;
    EXPECT_FALSE(f.vault.Retrieve("a", out, &error));
    // A failed read must not leave the caller with an older value.
    EXPECT_EQ(out, "");
    EXPECT_NE(error.find("do not open"), std::string::npos) << error;
    EXPECT_EQ(f.Get("b"), "beta");

    // Other writes keep the damaged entry byte for byte.
    ASSERT_TRUE(f.vault.Store("c", "gamma"));
    lines = CredsLines(f.Creds());
    ASSERT_EQ(lines.size(), 3u);
    // The vault cannot open this entry, so it can only carry the bytes along; dropping it would
    // turn a reported error into a silent loss.
    EXPECT_EQ(lines[0].second, tampered);
    EXPECT_FALSE(f.vault.Retrieve("a", out, &error));

    // A value moved to another account's line does not open either.
    f.WriteCreds(B64("c") + "\t" + B64(lines[1].second) + "\n");
    EXPECT_FALSE(f.vault.Retrieve("c", out, &error));

    // Sealed under another key: an error, never read in the scrambled form.
    ASSERT_TRUE(f.vault.Store("d", "delta"));
    // The new key has the usual 32 bytes, so its length gives no hint that it is the wrong one.
    std::ofstream(f.Key(), std::ios::binary | std::ios::trunc) << std::string(32, 'k');
    EXPECT_FALSE(f.vault.Retrieve("d", out, &error));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(error.empty());
}

TEST(CredentialVault, RemoveReportsWhatHappened)
{
    VaultFixture f;
    ASSERT_TRUE(f.vault.Store("a", "1"));
    ASSERT_TRUE(f.vault.Store("b", "2"));
    const std::string before = ReadFile(f.Creds()).value_or("");
    std::string error;
    EXPECT_FALSE(f.vault.Remove("zzz", &error));
    // As with Retrieve, an empty error marks an id that was not there, unlike the failed rewrite
    // below, which must give a text.
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFile(f.Creds()).value_or(""), before) << "nothing rewritten";
    EXPECT_TRUE(f.vault.Remove("a"));
    EXPECT_FALSE(f.vault.Has("a"));
    EXPECT_EQ(f.Get("b"), "2");

    // A rewrite that fails leaves the entry and says so.
    ASSERT_TRUE(f.vault.Store("c", "3"));
    // The size limit applies to a whole process, so it is set in a child and the test itself can
    // go on writing. The child's verdict comes back as its code, 0 when Remove failed and gave an
    // error.
    const int code = InChild([&] {
        LimitFileSize(10);
        std::string childError;
        CredentialVault vault = f.vault;
        return !vault.Remove("b", &childError) && !childError.empty() ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(f.Get("b"), "2");
    EXPECT_EQ(f.Get("c"), "3");
}

TEST(CredentialVault, FailingWriteKeepsTheOldFile)
{
    VaultFixture f;
    ASSERT_TRUE(f.vault.Store("a", std::string(200, 'a')));
    const std::string before = ReadFile(f.Creds()).value_or("");
    const int code = InChild([&] {
        // Leaves room for the old content and 10 bytes more, while 500 new bytes need at least 668
        // characters in Base64. The write thus fails partway, which would already have ruined a
        // file rewritten in place.
        LimitFileSize(before.size() + 10);
        std::string error;
        CredentialVault vault = f.vault;
        const bool stored = vault.Store("b", std::string(500, 'b'), &error);
        // A result of 0 from find means that the error begins with this text.
        return !stored && error.find("cannot store the credentials") == 0 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(f.Creds()).value_or(""), before);
    EXPECT_EQ(f.Get("a"), std::string(200, 'a'));
    EXPECT_FALSE(f.vault.Has("b"));
}

TEST(CredentialVault, UnreadableOrUnwritableKeyFailsWithoutReplacingIt)
{
    {
        // A key "file" that cannot be read (here: a folder).
        VaultFixture f;
        ASSERT_EQ(::mkdir(f.temp.File("data").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(f.vault.directory.c_str(), 0700), 0);
        // A folder cannot be read as a file even by root, whereas removed permission bits would
        // not stop root. The parents are made by hand because no Store has run yet.
        ASSERT_EQ(::mkdir(f.Key().c_str(), 0700), 0);
        std::string error;
        EXPECT_FALSE(f.vault.Store("a", "1", &error));
        EXPECT_NE(error.find("vault.key"), std::string::npos) << error;
        std::string out;
        EXPECT_FALSE(f.vault.Retrieve("a", out, &error));
        EXPECT_FALSE(error.empty());
        struct stat st { };
        ASSERT_EQ(::stat(f.Key().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << "left as it was";
        EXPECT_FALSE(Exists(f.Creds()));
    }
    {
        // An empty key file whose replacement cannot be written: no key is used.
        VaultFixture f;
        ASSERT_TRUE(f.vault.Store("seed", "x"));
        std::ofstream(f.Key(), std::ios::binary | std::ios::trunc);
        const std::string credsBefore = ReadFile(f.Creds()).value_or("");
        const int code = InChild([&] {
            // No file can grow at all here, so the new key cannot be saved. Going on with a key
            // held only in memory would seal values that no later run could open.
            LimitFileSize(0);
            std::string error;
            CredentialVault vault = f.vault;
            return !vault.Store("a", "1", &error) && error.find("cannot store a new vault key") == 0 ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(KeyOf(f), "");
        EXPECT_EQ(ReadFile(f.Creds()).value_or(""), credsBefore);
    }
}

TEST(CredentialVault, UnreadableEntriesFileFailsRatherThanDroppingEntries)
{
    VaultFixture f;
    ASSERT_TRUE(f.vault.Store("seed", "x"));
    // The file has to go first, because mkdir fails on a name that exists.
    ASSERT_EQ(::unlink(f.Creds().c_str()), 0);
    ASSERT_EQ(::mkdir(f.Creds().c_str(), 0700), 0); // cannot be read as a file
    std::string error;
    // If an unreadable file counted as empty, this Store would save a file holding only "a" and
    // lose the rest.
    EXPECT_FALSE(f.vault.Store("a", "1", &error));
    EXPECT_NE(error.find("creds.dat"), std::string::npos) << error;
    std::string out;
    EXPECT_FALSE(f.vault.Retrieve("seed", out, &error));
    EXPECT_FALSE(error.empty());
}

TEST(CredentialVault, TwoProgramsStoringAtOnceLoseNothing)
{
    VaultFixture f;
    // Makes the folder and the key before the fork, so the two children compete only over the
    // entries.
    ASSERT_TRUE(f.vault.Store("seed", "x"));
    constexpr int kEach = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        // The child leaves through _exit, which skips the fixture's destructors and the test
        // runner's exit work; both belong to the parent.
        if (children[c] == 0) {
            CredentialVault vault;
            vault.directory = f.vault.directory;
            for (int i = 0; i < kEach; ++i)
                if (!vault.Store("p" + std::to_string(c) + "-" + std::to_string(i), std::to_string(i)))
                    ::_exit(1);
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit status has a meaning only if the child ended normally, so that is tested first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 2 * 40 entries and "seed" make 81 lines; fewer would mean that one program saved over the
    // other's entry.
    EXPECT_EQ(CredsLines(f.Creds()).size(), 2u * kEach + 1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(f.Get("p" + std::to_string(c) + "-" + std::to_string(i)), std::to_string(i));
}
