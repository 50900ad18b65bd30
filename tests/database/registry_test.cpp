// Driver registry and the registration of the built-in driver.
// Registrations last until the process ends: the FreshProcess cases run in
// a new process of their own.
#include "DbTestSupport.h"

using namespace dbtest;

namespace {

// A driver that serves the given ids and opens nothing.
class IdsDriver : public ITavixDbDriverPlugin {
public:
    // The ids are the only thing that differs between instances, so each test picks which names
    // its driver claims.
    explicit IdsDriver(std::vector<std::string> ids) : ids_(std::move(ids)) { }
    std::string GetName() const override { return "ids driver"; }
    std::vector<std::string> GetDriverIds() const override { return ids_; }
    // Always fails, with the database text in the message, so a test can tell that this driver was
    // asked and not the built-in one, and that the config reached it unchanged.
    std::unique_ptr<ITavixDbConnection> Open(const TavixDbConnectionConfig& config, TavixDbResult& result) override
    {
        result =
            TavixDbResult::Error(TavixDbResultCode::CannotOpen, "ids driver opens nothing: " + config.database, "ids");
        return nullptr;
    }

private:
    std::vector<std::string> ids_;
};

using Ids = std::vector<std::string>;

// Needs a new process because other tests here register ids such as "twice" and "dup-id" that are
// never taken out again, so an exact list could not be expected in the shared process.
TEST(FreshProcess, SupportedDriversAreTheBuiltinOnes)
{
    InFreshProcess([] { EXPECT_EQ(TavixDatabase_GetSupportedDrivers(), (Ids{"sqlite", "sqlite3"})); });
}

TEST(FreshProcess, BuiltinDriverIsRegisteredOnlyByTheLayersCalls)
{
    InFreshProcess([] {
        // A lookup alone does not bring in the built-in driver, so the id is still unknown at this
        // point.
        EXPECT_EQ(TavixDatabase_GetDriver("sqlite"), nullptr);
        // Called for its side effect: listing the ids registers the built-in driver.
        TavixDatabase_GetSupportedDrivers();
        ITavixDbDriverPlugin* builtin = TavixDatabase_GetDriver("sqlite");
        ASSERT_NE(builtin, nullptr);
        EXPECT_EQ(TavixDatabase_GetDriver("sqlite3"), builtin);
        EXPECT_EQ(builtin->GetName(), "TavixDatabase SQLite driver");
        EXPECT_EQ(builtin->GetDriverIds(), (Ids{"sqlite", "sqlite3"}));
    });
}

TEST(FreshProcess, RegisteringAConnectionRegistersTheBuiltinDriver)
{
    InFreshProcess([] {
        ASSERT_TRUE(TavixDb_RegisterConnection(Config("reg", "")).ok);
        // Since GetDriver registers nothing by itself, a hit here can only come from the
        // RegisterConnection call above.
        EXPECT_NE(TavixDatabase_GetDriver("sqlite3"), nullptr);
    });
}

TEST(FreshProcess, OwnerDriverTakingSqliteBeforeTheBuiltinOneKeepsIt)
{
    InFreshProcess([] {
        // Static because the registry is handed a pointer and keeps it until the process ends, so
        // the driver must live as long.
        static IdsDriver owner({"sqlite"});
        ASSERT_TRUE(TavixDatabase_RegisterDriver(&owner));
        // The built-in registration fails as a whole: "sqlite3" stays free.
        EXPECT_EQ(TavixDatabase_GetSupportedDrivers(), (Ids{"sqlite"}));
        EXPECT_EQ(TavixDatabase_GetDriver("sqlite"), &owner);

        // Registering a connection only needs a known driver id; the driver's Open runs later, in
        // OpenConnection, and its code, message and driver name come back unchanged.
        ASSERT_TRUE(TavixDb_RegisterConnection(Config("mine", "x.db", "sqlite")).ok);
        const TavixDbResult opened = TavixDb_OpenConnection("mine");
        EXPECT_EQ(opened.code, TavixDbResultCode::CannotOpen);
        EXPECT_EQ(opened.message, "ids driver opens nothing: x.db");
        EXPECT_EQ(opened.driver, "ids");

        // The id "sqlite3" belongs to nobody: the built-in driver asks for both of its ids
        // together, and "sqlite" is already taken by the owner driver.
        const TavixDbResult r = TavixDb_RegisterConnection(Config("other", "", "sqlite3"));
        EXPECT_EQ(r.code, TavixDbResultCode::NoDriver);
        EXPECT_EQ(r.message, "no driver registered for 'sqlite3'");
    });
}

TEST(FreshProcess, RegisteredIdsAreListedInByteOrder)
{
    InFreshProcess([] {
        // Given in reverse order, so the sorted list below cannot be the order of registration.
        static IdsDriver ab({"b", "a"});
        ASSERT_TRUE(TavixDatabase_RegisterDriver(&ab));
        EXPECT_EQ(TavixDatabase_GetSupportedDrivers(), (Ids{"a", "b", "sqlite", "sqlite3"}));
        EXPECT_EQ(TavixDatabase_GetDriver("a"), &ab);
        EXPECT_EQ(TavixDatabase_GetDriver("b"), &ab);
    });
}

TEST(Registry, DriverWithATakenIdIsRefusedWhole)
{
    // Makes sure the built-in driver holds "sqlite3" before the late driver asks for it, whichever
    // tests ran earlier.
    TavixDatabase_GetSupportedDrivers();
    // The free id comes first: a registry that entered ids one by one until a clash would leave
    // "other-late" behind.
    static IdsDriver late({"other-late", "sqlite3"});
    EXPECT_FALSE(TavixDatabase_RegisterDriver(&late));
    EXPECT_EQ(TavixDatabase_GetDriver("other-late"), nullptr);
    EXPECT_NE(TavixDatabase_GetDriver("sqlite3"), &late);
}

TEST(Registry, SameDriverTwiceIsRefused)
{
    static IdsDriver twice({"twice"});
    EXPECT_TRUE(TavixDatabase_RegisterDriver(&twice));
    // Passing the same pointer again is no exception to the rule that an id can be taken once, and
    // the refusal leaves the first entry in place.
    EXPECT_FALSE(TavixDatabase_RegisterDriver(&twice));
    EXPECT_EQ(TavixDatabase_GetDriver("twice"), &twice);
}

TEST(Registry, DriverWithoutIdsIsAcceptedAndFoundNowhere)
{
    static IdsDriver none({});
    // Taking the list before registering also brings in the built-in driver, so the two lists can
    // differ only by what the driver without ids adds.
    const auto before = TavixDatabase_GetSupportedDrivers();
    EXPECT_TRUE(TavixDatabase_RegisterDriver(&none));
    EXPECT_EQ(TavixDatabase_GetSupportedDrivers(), before);
    EXPECT_EQ(TavixDatabase_GetDriver(""), nullptr);
}

TEST(Registry, IdListedTwiceIsEnteredOnce)
{
    // A repeat inside one driver's own list is not a clash with another driver, so the
    // registration succeeds and the id is listed once.
    static IdsDriver dup({"dup-id", "dup-id"});
    EXPECT_TRUE(TavixDatabase_RegisterDriver(&dup));
    const auto ids = TavixDatabase_GetSupportedDrivers();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "dup-id"), 1);
}

TEST(Registry, NullAndExactIds)
{
    EXPECT_FALSE(TavixDatabase_RegisterDriver(nullptr));
    // Registers the built-in driver first, so the two misses below come from the spelling and not
    // from an empty registry.
    TavixDatabase_GetSupportedDrivers();
    // Ids are compared byte for byte: neither letter case nor a trailing space is forgiven.
    EXPECT_EQ(TavixDatabase_GetDriver("SQLite"), nullptr);
    EXPECT_EQ(TavixDatabase_GetDriver("sqlite "), nullptr);
    EXPECT_NE(TavixDatabase_GetDriver("sqlite"), nullptr);
}

TEST(Registry, Version)
{
    EXPECT_EQ(TavixDatabase_GetVersion(), "0.1.0");
}

} // namespace
