// The program under a screen reader: the accessibility bus, the program as a
// process with its output in a file, and the reader (libatspi).
#include "tavix_test_ui/ScreenReader.h"

#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"

#include <atspi/atspi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

#include "TavixCanvas/Testing.h"

extern char** environ;

namespace tavix_test_ui {

namespace {

namespace Testing = TavixCanvas::Testing;

// The processes of the bus, started once.
struct Bus {
    pid_t daemon = -1;
    pid_t registry = -1;
    std::string error;
};

// Starts `argv` as a child that ends with the test program; its standard
// output and error go to `outFd` (-1: /dev/null); `keepFd` stays open in it;
// `addressSpace` bytes of address space at most (0: the test's own limit).
pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>* env, int outFd, int keepFd,
                 std::uint64_t addressSpace = 0)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const std::string& e : *env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    const int devnull = open("/dev/null", O_RDWR);
    const int out = outFd >= 0 ? outFd : devnull;
    dup2(devnull, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (keepFd >= 0)
        fcntl(keepFd, F_SETFD, 0);
    if (addressSpace != 0) {
        const rlimit limit{addressSpace, addressSpace};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(126);
    }
    if (env)
        execve(args[0], args.data(), envp.data());
    else
        execv(args[0], args.data());
    _exit(127);
}

void EndChild(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string FirstExisting(const std::vector<std::string>& paths)
{
    for (const std::string& p : paths) {
        if (access(p.c_str(), F_OK) == 0)
            return p;
    }
    return {};
}

Bus& StartBus()
{
    static Bus bus;
    static bool started = false;
    if (started)
        return bus;
    started = true;
    const std::string daemon = FirstExisting({"/usr/bin/dbus-daemon", "/bin/dbus-daemon"});
    const std::string config =
        FirstExisting({"/usr/share/defaults/at-spi2/accessibility.conf", "/etc/at-spi2/accessibility.conf"});
    const std::string registry =
        FirstExisting({"/usr/libexec/at-spi2-registryd", "/usr/lib/at-spi2-core/at-spi2-registryd"});
    if (daemon.empty() || config.empty() || registry.empty()) {
        bus.error = "no accessibility bus here (are the dbus-daemon and at-spi2-core packages installed?)";
        return bus;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        bus.error = "pipe failed";
        return bus;
    }
    bus.daemon =
        SpawnChild({daemon, "--config-file=" + config, "--nofork", "--print-address=" + std::to_string(fds[1])},
                   nullptr, -1, fds[1]);
    close(fds[1]);
    std::string address;
    pollfd p{fds[0], POLLIN, 0};
    while (address.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        address.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (address.find('\n') == std::string::npos) {
        bus.error = "the accessibility bus did not start";
        EndChild(bus.daemon);
        return bus;
    }
    address.resize(address.find('\n'));
    // Where the registry, the programs and the reader below find the bus.
    setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    bus.registry = SpawnChild({registry}, nullptr, -1, -1);
    std::atexit([] {
        EndChild(bus.registry);
        EndChild(bus.daemon);
    });
    atspi_init();
    // The registry answers for the desktop once it is up.
    const bool up = Testing::WaitUntil([] {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        GError* error = nullptr;
        atspi_accessible_get_child_count(desktop, &error);
        const bool answered = error == nullptr;
        g_clear_error(&error);
        g_object_unref(desktop);
        return answered;
    });
    if (!up)
        bus.error = "the accessibility registry did not answer";
    return bus;
}

bool HasState(AtspiAccessible* object, AtspiStateType state)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool has = states && atspi_state_set_contains(states, state);
    if (states)
        g_object_unref(states);
    return has;
}

bool Defunct(AtspiAccessible* object)
{
    return HasState(object, ATSPI_STATE_DEFUNCT);
}

std::string Take(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The names of what the object's relations point at.
void ReadRelations(AtspiAccessible* object)
{
    GError* e = nullptr;
    const auto done = [&e] { g_clear_error(&e); };
    if (GArray* relations = atspi_accessible_get_relation_set(object, &e)) {
        for (guint i = 0; i < relations->len; ++i) {
            AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
            for (gint t = 0; t < atspi_relation_get_n_targets(relation); ++t) {
                if (AtspiAccessible* target = atspi_relation_get_target(relation, t)) {
                    Take(atspi_accessible_get_name(target, &e));
                    done();
                    g_object_unref(target);
                }
            }
            g_object_unref(relation);
        }
        g_array_free(relations, TRUE);
    }
    done();
}

// The object's text: all of it, the caret, the first character's place, the
// word and line at the start and how they look.
void ReadText(AtspiAccessible* object)
{
    GError* e = nullptr;
    const auto done = [&e] { g_clear_error(&e); };
    if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
        const gint count = atspi_text_get_character_count(text, &e);
        done();
        Take(atspi_text_get_text(text, 0, count, &e));
        done();
        atspi_text_get_caret_offset(text, &e);
        done();
        if (count > 0) {
            g_free(atspi_text_get_character_extents(text, 0, ATSPI_COORD_TYPE_SCREEN, &e));
            done();
            // The word and line at the start, and how they look.
            for (const AtspiTextGranularity unit : {ATSPI_TEXT_GRANULARITY_WORD, ATSPI_TEXT_GRANULARITY_LINE}) {
                if (AtspiTextRange* range = atspi_text_get_string_at_offset(text, 0, unit, &e))
                    g_boxed_free(ATSPI_TYPE_TEXT_RANGE, range);
                done();
            }
            gint start = 0;
            gint end = 0;
            if (GHashTable* attributes = atspi_text_get_text_attributes(text, 0, &start, &end, &e))
                g_hash_table_unref(attributes);
            done();
        }
        g_object_unref(text);
    }
}

// The object's table: its size, caption and first cell, the first column's header.
void ReadTable(AtspiAccessible* object)
{
    GError* e = nullptr;
    const auto done = [&e] { g_clear_error(&e); };
    if (AtspiTable* table = atspi_accessible_get_table_iface(object)) {
        // Its size, caption and first cell, and the first column's header.
        const gint rows = atspi_table_get_n_rows(table, &e);
        done();
        const gint columns = atspi_table_get_n_columns(table, &e);
        done();
        const auto drop = [](AtspiAccessible* a) {
            if (a)
                g_object_unref(a);
        };
        drop(atspi_table_get_caption(table, &e));
        done();
        if (rows > 0 && columns > 0) {
            drop(atspi_table_get_accessible_at(table, 0, 0, &e));
            done();
            Take(atspi_table_get_column_description(table, 0, &e));
            done();
            drop(atspi_table_get_column_header(table, 0, &e));
            done();
        }
        atspi_table_get_n_selected_rows(table, &e);
        done();
        g_object_unref(table);
    }
}

// The object's value, actions, extents, image description and selection.
void ReadOtherInterfaces(AtspiAccessible* object)
{
    GError* e = nullptr;
    const auto done = [&e] { g_clear_error(&e); };
    if (AtspiValue* value = atspi_accessible_get_value_iface(object)) {
        atspi_value_get_current_value(value, &e);
        done();
        Take(atspi_value_get_text(value, &e));
        done();
        g_object_unref(value);
    }
    if (AtspiAction* action = atspi_accessible_get_action_iface(object)) {
        const gint count = atspi_action_get_n_actions(action, &e);
        done();
        for (gint i = 0; i < count; ++i) {
            Take(atspi_action_get_action_name(action, i, &e));
            done();
            Take(atspi_action_get_action_description(action, i, &e));
            done();
        }
        g_object_unref(action);
    }
    if (AtspiComponent* component = atspi_accessible_get_component_iface(object)) {
        g_free(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &e));
        done();
        g_object_unref(component);
    }
    if (AtspiImage* image = atspi_accessible_get_image_iface(object)) {
        Take(atspi_image_get_image_description(image, &e));
        done();
        g_object_unref(image);
    }
    if (AtspiSelection* selection = atspi_accessible_get_selection_iface(object)) {
        atspi_selection_get_n_selected_children(selection, &e);
        done();
        g_object_unref(selection);
    }
}

// What tells what `object` is (name, role, description, attributes, where
// it sits); its line "role 'name' (description)".
std::string ReadIdentity(AtspiAccessible* object)
{
    GError* e = nullptr;
    const auto done = [&e] { g_clear_error(&e); };
    const std::string name = Take(atspi_accessible_get_name(object, &e));
    done();
    const std::string role = Take(atspi_accessible_get_role_name(object, &e));
    done();
    const std::string description = Take(atspi_accessible_get_description(object, &e));
    done();
    Take(atspi_accessible_get_localized_role_name(object, &e));
    done();
    if (GHashTable* attributes = atspi_accessible_get_attributes(object, &e))
        g_hash_table_unref(attributes);
    done();
    atspi_accessible_get_index_in_parent(object, &e);
    done();
    if (AtspiAccessible* parent = atspi_accessible_get_parent(object, &e))
        g_object_unref(parent);
    done();
    return role + " '" + name + "'" + (description.empty() ? "" : " (" + description + ")");
}

// Its relations, text, table and other interfaces.
void ReadDetails(AtspiAccessible* object)
{
    ReadRelations(object);
    ReadText(object);
    ReadTable(object);
    ReadOtherInterfaces(object);
}

// Asks `object` what a screen reader asks; its line. `whole` false: only
// what tells what it is (name, role, description, states, attributes, where
// it sits), as a reader asks of an object an event names that is not shown.
std::string ReadObject(AtspiAccessible* object, bool whole = true)
{
    if (Defunct(object))
        return "(defunct)";
    const std::string line = ReadIdentity(object);
    if (whole)
        ReadDetails(object);
    return line;
}

// Whether the program no longer has `object`: it answers gone (defunct) or
// that it does not know it, asked anew rather than the library's cache (an
// answer that did not come in time tells nothing).
bool Gone(AtspiAccessible* object)
{
    atspi_accessible_clear_cache(object);
    GError* e = nullptr;
    atspi_accessible_get_role(object, &e);
    const bool unknown = e != nullptr && std::strstr(e->message, "reply") == nullptr;
    g_clear_error(&e);
    return unknown || Defunct(object);
}

// Asks an object a reader kept all it asks, whether it is gone or not, its
// cached answers dropped first: its states, what it is, its interfaces and
// their answers, and its children.
void ReadKeptObject(AtspiAccessible* object)
{
    atspi_accessible_clear_cache(object);
    HasState(object, ATSPI_STATE_SHOWING);
    ReadIdentity(object);
    if (GArray* interfaces = atspi_accessible_get_interfaces(object)) {
        for (guint i = 0; i < interfaces->len; ++i)
            g_free(g_array_index(interfaces, gchar*, i));
        g_array_free(interfaces, TRUE);
    }
    ReadDetails(object);
    GError* e = nullptr;
    const gint count = atspi_accessible_get_child_count(object, &e);
    g_clear_error(&e);
    for (gint i = 0; i < count && i < 64; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &e))
            g_object_unref(child);
        g_clear_error(&e);
    }
}

// Every object below `root` that is showing, found by the program itself (its
// collection interface), as a reader finds what is shown.
void SearchShown(AtspiAccessible* root)
{
    AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
    if (!collection)
        return;
    AtspiStateSet* states = atspi_state_set_new(nullptr);
    atspi_state_set_add(states, ATSPI_STATE_SHOWING);
    AtspiMatchRule* rule =
        atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                             ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    GError* e = nullptr;
    if (GArray* found =
            atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE, &e)) {
        for (guint i = 0; i < found->len; ++i)
            g_object_unref(g_array_index(found, AtspiAccessible*, i));
        g_array_free(found, TRUE);
    }
    g_clear_error(&e);
    g_object_unref(rule);
    g_object_unref(states);
    g_object_unref(collection);
}

// Calls `visit` for `object` and every object below it, depth first, until
// it returns true; true when it did.
bool Walk(AtspiAccessible* object, int depth, const std::function<bool(AtspiAccessible*, int)>& visit)
{
    if (visit(object, depth))
        return true;
    if (depth > 64 || Defunct(object))
        return false;
    GError* e = nullptr;
    const gint count = atspi_accessible_get_child_count(object, &e);
    g_clear_error(&e);
    for (gint i = 0; i < count && i < 5000; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &e);
        g_clear_error(&e);
        if (!child)
            continue;
        const bool found = Walk(child, depth + 1, visit);
        g_object_unref(child);
        if (found)
            return true;
    }
    return false;
}

// The program's application object on the bus, or null (a new reference).
AtspiAccessible* ApplicationOf(pid_t pid)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    GError* e = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &e);
    g_clear_error(&e);
    for (gint i = 0; i < count && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &e);
        g_clear_error(&e);
        if (!app)
            continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app, &e)) == pid)
            found = app;
        else
            g_object_unref(app);
        g_clear_error(&e);
    }
    g_object_unref(desktop);
    return found;
}

// The first object below the program's application with this role and name
// (a new reference), or null.
AtspiAccessible* FindObject(pid_t pid, const std::string& role, const std::string& name)
{
    AtspiAccessible* app = ApplicationOf(pid);
    if (!app)
        return nullptr;
    AtspiAccessible* found = nullptr;
    Walk(app, 0, [&](AtspiAccessible* object, int) {
        if (Defunct(object))
            return false;
        GError* e = nullptr;
        const bool match = Take(atspi_accessible_get_role_name(object, &e)) == role &&
            Take(atspi_accessible_get_name(object, &e)) == name;
        g_clear_error(&e);
        if (match)
            found = static_cast<AtspiAccessible*>(g_object_ref(object));
        return match;
    });
    g_object_unref(app);
    return found;
}

// An event as it came off the bus, its object held until it is read.
struct KeptEvent {
    ReaderEvent event;
    AtspiAccessible* source = nullptr;
    bool objectRead = false;
    pid_t pid = -1; // of the object's program, once asked
};

// The latest events of the bus (enough for a test's steps), and those not
// read wholly yet.
constexpr std::size_t kEventsKept = 20000;
std::deque<KeptEvent> g_keptEvents;
std::deque<AtspiEvent*> g_unreadEvents;
guint g_eventReading = 0;

// The objects read for the events taken off the bus together (until none is
// left unread), one reference each: an object many of them name is read once.
std::vector<AtspiAccessible*> g_readForEvents;

// Reads an event as a screen reader reads it: its object and the object it
// names, wholly while they are shown, each once for the events taken
// together; one a turn of the loop, so that the events behind it are taken
// off the bus as they come.
gboolean ReadNextEvent(gpointer)
{
    if (!g_unreadEvents.empty()) {
        AtspiEvent* event = g_unreadEvents.front();
        g_unreadEvents.pop_front();
        const auto read = [](AtspiAccessible* object) {
            if (std::find(g_readForEvents.begin(), g_readForEvents.end(), object) != g_readForEvents.end())
                return;
            g_readForEvents.push_back(static_cast<AtspiAccessible*>(g_object_ref(object)));
            if (!Defunct(object))
                ReadObject(object, HasState(object, ATSPI_STATE_SHOWING));
        };
        if (event->source)
            read(event->source);
        if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) {
            if (auto* other = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data)))
                read(other);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }
    if (!g_unreadEvents.empty())
        return G_SOURCE_CONTINUE;
    for (AtspiAccessible* object : g_readForEvents)
        g_object_unref(object);
    g_readForEvents.clear();
    g_eventReading = 0;
    return G_SOURCE_REMOVE;
}

// Every event of the bus is kept with the time it came, and read later.
void TakeEvent(AtspiEvent* event, void*)
{
    KeptEvent kept;
    kept.event.arrived = std::chrono::steady_clock::now();
    kept.event.type = event->type ? event->type : "";
    kept.event.detail1 = event->detail1;
    if (G_VALUE_HOLDS_STRING(&event->any_data) && g_value_get_string(&event->any_data))
        kept.event.text = g_value_get_string(&event->any_data);
    if (event->source)
        kept.source = static_cast<AtspiAccessible*>(g_object_ref(event->source));
    g_keptEvents.push_back(std::move(kept));
    if (g_keptEvents.size() > kEventsKept) {
        if (g_keptEvents.front().source)
            g_object_unref(g_keptEvents.front().source);
        g_keptEvents.pop_front();
    }
    g_unreadEvents.push_back(event);
    if (g_eventReading == 0)
        g_eventReading = g_idle_add_full(G_PRIORITY_LOW, ReadNextEvent, nullptr, nullptr);
}

void ListenToEvents()
{
    static bool listening = false;
    if (listening)
        return;
    listening = true;
    AtspiEventListener* listener = atspi_event_listener_new(TakeEvent, nullptr, nullptr);
    for (const char* kind : {"object:", "window:", "focus:"}) {
        GError* e = nullptr;
        atspi_event_listener_register(listener, kind, &e);
        g_clear_error(&e);
    }
}

// The kept event's object read (once) and its program asked for.
void ReadKeptEvent(KeptEvent& kept)
{
    if (kept.objectRead)
        return;
    kept.objectRead = true;
    if (!kept.source)
        return;
    GError* e = nullptr;
    kept.pid = static_cast<pid_t>(atspi_accessible_get_process_id(kept.source, &e));
    g_clear_error(&e);
    kept.event.object = ReadObject(kept.source, false);
    if (kept.event.object.find(" ''") == std::string::npos || Defunct(kept.source))
        return;
    // A cell of an icon and a text: by its named part, as Focused() gives it.
    const gint count = atspi_accessible_get_child_count(kept.source, &e);
    g_clear_error(&e);
    for (gint i = 0; i < count && i < 8; ++i) {
        AtspiAccessible* part = atspi_accessible_get_child_at_index(kept.source, i, &e);
        g_clear_error(&e);
        if (!part)
            continue;
        const std::string line = ReadObject(part, false);
        g_object_unref(part);
        if (line.find(" ''") == std::string::npos) {
            kept.event.object = line;
            return;
        }
    }
}

} // namespace

ScreenReaderSession::ScreenReaderSession(const std::string& program, const std::vector<std::string>& args,
                                         const std::vector<std::string>& environment, std::uint64_t addressSpace)
{
    const Bus& bus = StartBus();
    if (!bus.error.empty()) {
        error_ = bus.error;
        return;
    }
    ListenToEvents();
    char path[] = "/tmp/tavix-reader-output-XXXXXX";
    const int out = mkstemp(path);
    if (out < 0) {
        error_ = "no file for the program's output";
        return;
    }
    outputPath_ = path;
    std::vector<std::string> env;
    const auto overridden = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (name == "NO_AT_BRIDGE=" || name == "GTK_A11Y=")
            return true;
        for (const std::string& e : environment) {
            if (e.rfind(name, 0) == 0)
                return true;
        }
        return false;
    };
    for (char** e = environ; *e; ++e) {
        if (!overridden(*e))
            env.push_back(*e);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = SpawnChild(argv, &env, out, -1, addressSpace);
    close(out);
    if (pid_ < 0)
        error_ = "the program did not start";
}

ScreenReaderSession::~ScreenReaderSession()
{
    if (pid_ > 0 && WaitForExit(std::chrono::milliseconds(0)) == -1 && status_ == -1) {
        kill(pid_, SIGTERM);
        if (WaitForExit(std::chrono::seconds(10)) == -1 && status_ == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (!outputPath_.empty())
        unlink(outputPath_.c_str());
    for (const KeptObject& kept : kept_)
        g_object_unref(kept.object);
}

bool ScreenReaderSession::WaitForWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    if (!error_.empty())
        return false;
    return Testing::WaitUntil(
        [&] {
            AtspiAccessible* app = ApplicationOf(pid_);
            if (!app)
                return false;
            bool found = false;
            GError* e = nullptr;
            const gint count = atspi_accessible_get_child_count(app, &e);
            g_clear_error(&e);
            for (gint i = 0; i < count && !found; ++i) {
                if (AtspiAccessible* window = atspi_accessible_get_child_at_index(app, i, &e)) {
                    found = !Defunct(window) && Take(atspi_accessible_get_name(window, &e)) == title;
                    g_object_unref(window);
                }
                g_clear_error(&e);
            }
            g_object_unref(app);
            return found;
        },
        timeout);
}

std::vector<std::string> ScreenReaderSession::ReadTree()
{
    std::vector<std::string> lines;
    AtspiAccessible* app = error_.empty() ? ApplicationOf(pid_) : nullptr;
    if (!app)
        return lines;
    Walk(app, 0, [&](AtspiAccessible* object, int depth) {
        lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + ReadObject(object));
        return false;
    });
    g_object_unref(app);
    return lines;
}

std::vector<std::string> ScreenReaderSession::ReadTreeAndKeep()
{
    std::vector<std::string> lines;
    AtspiAccessible* app = error_.empty() ? ApplicationOf(pid_) : nullptr;
    if (!app)
        return lines;
    constexpr std::size_t kMostKept = 4000;
    for (KeptObject& kept : kept_)
        kept.inLatestTree = false;
    Walk(app, 0, [&](AtspiAccessible* object, int depth) {
        lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + ReadObject(object));
        // The library gives one object for each of the program's: kept once.
        if (const auto at = keptAt_.find(object); at != keptAt_.end()) {
            kept_[at->second].inLatestTree = true;
        } else if (kept_.size() < kMostKept) {
            keptAt_.emplace(object, kept_.size());
            kept_.push_back({g_object_ref(object), false, true});
        }
        return false;
    });
    SearchShown(app);
    GError* e = nullptr;
    const gint count = atspi_accessible_get_child_count(app, &e);
    g_clear_error(&e);
    for (gint i = 0; i < count; ++i) {
        if (AtspiAccessible* window = atspi_accessible_get_child_at_index(app, i, &e)) {
            SearchShown(window);
            g_object_unref(window);
        }
        g_clear_error(&e);
    }
    g_object_unref(app);
    return lines;
}

void ScreenReaderSession::ReadKept()
{
    for (KeptObject& entry : kept_) {
        if (entry.gone)
            continue;
        auto* kept = static_cast<AtspiAccessible*>(entry.object);
        const bool gone = Gone(kept);
        if (!gone && entry.inLatestTree)
            continue;
        entry.gone = gone;
        ReadKeptObject(kept);
        // A window, popup or pane kept: what is shown in it, found by the program.
        GError* e = nullptr;
        const AtspiRole role = atspi_accessible_get_role(kept, &e);
        g_clear_error(&e);
        for (const AtspiRole searched :
             {ATSPI_ROLE_FRAME, ATSPI_ROLE_DIALOG, ATSPI_ROLE_ALERT, ATSPI_ROLE_FILE_CHOOSER, ATSPI_ROLE_WINDOW,
              ATSPI_ROLE_POPUP_MENU, ATSPI_ROLE_MENU, ATSPI_ROLE_SCROLL_PANE, ATSPI_ROLE_SPLIT_PANE}) {
            if (role == searched)
                SearchShown(kept);
        }
    }
}

bool ScreenReaderSession::Has(const std::string& role, const std::string& name)
{
    AtspiAccessible* object = error_.empty() ? FindObject(pid_, role, name) : nullptr;
    if (object)
        g_object_unref(object);
    return object != nullptr;
}

bool ScreenReaderSession::DoAction(const std::string& role, const std::string& name, const std::string& action)
{
    AtspiAccessible* object = error_.empty() ? FindObject(pid_, role, name) : nullptr;
    if (!object)
        return false;
    bool done = false;
    if (AtspiAction* actions = atspi_accessible_get_action_iface(object)) {
        GError* e = nullptr;
        const gint count = atspi_action_get_n_actions(actions, &e);
        g_clear_error(&e);
        for (gint i = 0; i < count && !done; ++i) {
            if (Take(atspi_action_get_action_name(actions, i, &e)) == action)
                done = atspi_action_do_action(actions, i, &e);
            g_clear_error(&e);
        }
        g_object_unref(actions);
    }
    g_object_unref(object);
    return done;
}

bool ScreenReaderSession::Select(const std::string& role, const std::string& name, int index)
{
    AtspiAccessible* object = error_.empty() ? FindObject(pid_, role, name) : nullptr;
    if (!object)
        return false;
    bool done = false;
    if (AtspiSelection* selection = atspi_accessible_get_selection_iface(object)) {
        GError* e = nullptr;
        done = atspi_selection_select_child(selection, index, &e);
        g_clear_error(&e);
        g_object_unref(selection);
    }
    g_object_unref(object);
    return done;
}

std::string ScreenReaderSession::Started(const std::string& title, std::chrono::milliseconds timeout)
{
    if (!error_.empty())
        return error_;
    if (!WaitForWindow(title, timeout))
        return "no window '" + title + "' came; the program's output:\n" + Output();
    return "";
}

std::string ScreenReaderSession::StartedAndFocused(const std::string& title)
{
    const std::string started = Started(title);
    if (!started.empty())
        return started;
    if (!FocusShownWindow(FindShownWindow(title)))
        return "the window '" + title + "' could not be given the keyboard";
    return "";
}

std::string ScreenReaderSession::CloseAndWait(const std::string& title)
{
    const unsigned long window = FindShownWindow(title);
    if (window == 0)
        return "no shown window '" + title + "'";
    if (!RequestCloseOfShownWindow(window))
        return "the window '" + title + "' could not be asked to close";
    std::string problems;
    const int code = WaitForExit(std::chrono::seconds(30));
    if (code != 0)
        problems += "exit code " + std::to_string(code) + "; the program's output:\n" + Output();
    const std::string warnings = ToolkitWarnings();
    if (!warnings.empty())
        problems += "toolkit warnings:\n" + warnings;
    return problems;
}

int ScreenReaderSession::WaitForExit(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    Testing::WaitUntil(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_)
                return false;
            status_ = status;
            pid_ = -1;
            return true;
        },
        timeout);
    return pid_ <= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string ScreenReaderSession::Output() const
{
    std::ifstream in(outputPath_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ScreenReaderSession::OutputLinesWith(const std::string& word) const
{
    std::istringstream in(Output());
    std::string lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find(word) != std::string::npos)
            lines += line + '\n';
    }
    return lines;
}

namespace {

// A toolkit's warning or critical message: "<domain>-CRITICAL **" or
// "<domain>-WARNING **", the domain one of the toolkit's and a whole word.
// One pass per level over the line, whatever a program printed.
bool IsToolkitWarningLine(std::string_view line)
{
    static constexpr std::string_view kDomains[] = {"GLib", "GLib-GObject", "GLib-GIO", "Atk", "Gdk", "Gtk"};
    static constexpr std::string_view kLevels[] = {"-CRITICAL **", "-WARNING **"};
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    for (const std::string_view level : kLevels) {
        for (std::size_t at = line.find(level); at != std::string_view::npos; at = line.find(level, at + 1)) {
            const std::string_view before = line.substr(0, at);
            for (const std::string_view domain : kDomains) {
                if (!before.ends_with(domain))
                    continue;
                const std::size_t start = at - domain.size();
                if (start == 0 || !isWordChar(line[start - 1]))
                    return true;
            }
        }
    }
    return false;
}

} // namespace

std::string ScreenReaderSession::ToolkitWarnings() const
{
    std::istringstream in(Output());
    std::string lines;
    for (std::string line; std::getline(in, line);) {
        if (IsToolkitWarningLine(line))
            lines += line + '\n';
    }
    return lines;
}

std::vector<ReaderEvent> ScreenReaderSession::EventsSince(std::chrono::steady_clock::time_point since,
                                                          const std::string& type,
                                                          const std::function<bool(const ReaderEvent&)>& match)
{
    std::vector<ReaderEvent> found;
    // By index: reading an object may take further events off the bus.
    for (std::size_t i = 0; i < g_keptEvents.size(); ++i) {
        if (g_keptEvents[i].event.arrived < since || g_keptEvents[i].event.type.rfind(type, 0) != 0)
            continue;
        ReadKeptEvent(g_keptEvents[i]);
        if (i < g_keptEvents.size() && g_keptEvents[i].pid == pid_ && pid_ > 0 && match(g_keptEvents[i].event))
            found.push_back(g_keptEvents[i].event);
    }
    return found;
}

std::optional<ReaderEvent> ScreenReaderSession::WaitForEvent(std::chrono::steady_clock::time_point since,
                                                             const std::string& type,
                                                             const std::function<bool(const ReaderEvent&)>& match,
                                                             std::chrono::milliseconds timeout)
{
    std::optional<ReaderEvent> found;
    Testing::WaitUntil(
        [&] {
            std::vector<ReaderEvent> events = EventsSince(since, type, match);
            if (!events.empty())
                found = std::move(events.front());
            return found.has_value();
        },
        timeout);
    return found;
}

std::string ScreenReaderSession::Focused(std::string* text)
{
    AtspiAccessible* app = error_.empty() ? ApplicationOf(pid_) : nullptr;
    if (!app)
        return {};
    // In the active window only: another keeps its focused widget's state.
    std::string line;
    GError* e = nullptr;
    const gint count = atspi_accessible_get_child_count(app, &e);
    g_clear_error(&e);
    for (gint i = 0; i < count && line.empty(); ++i) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(app, i, &e);
        g_clear_error(&e);
        if (!window)
            continue;
        if (HasState(window, ATSPI_STATE_ACTIVE)) {
            // The deepest focused object: a list's focused item, not the list;
            // of a cell's focused parts (an icon and a text) the named one.
            int focusedDepth = -1;
            Walk(window, 1, [&](AtspiAccessible* object, int depth) {
                if (focusedDepth >= 0 && depth < focusedDepth)
                    return true; // past the focused object's children
                if (Defunct(object) || !HasState(object, ATSPI_STATE_FOCUSED))
                    return false;
                const std::string read = ReadObject(object, false);
                if (depth == focusedDepth && read.find(" ''") != std::string::npos)
                    return false;
                focusedDepth = depth;
                line = read;
                AtspiText* content = text ? atspi_accessible_get_text_iface(object) : nullptr;
                if (content) {
                    *text = Take(atspi_text_get_text(content, 0, atspi_text_get_character_count(content, &e), &e));
                    g_clear_error(&e);
                    g_object_unref(content);
                }
                return false;
            });
        }
        g_object_unref(window);
    }
    g_object_unref(app);
    return line;
}

bool TabTo(ScreenReaderSession& reader, const std::string& line, int most, const std::string& key)
{
    const auto there = [&] { return reader.Focused().rfind(line, 0) == 0; };
    for (int i = 0; i < most; ++i) {
        if (there())
            return true;
        const std::string was = reader.Focused();
        // A text that takes Tab itself is left with Ctrl+Tab.
        PressKeyCombo(was.rfind("text", 0) == 0 ? "Control_L+" + key : key);
        // The press is taken when the focus moved (or after a while: it stays).
        Testing::WaitUntil([&] { return reader.Focused() != was; }, std::chrono::seconds(2));
    }
    return there();
}

namespace {

// Presses a walk's key ("tab:<line>" or a combo); false when Tab did not reach the line.
bool PressWalkKey(ScreenReaderSession& reader, const std::string& key)
{
    if (key.rfind("tab:", 0) == 0)
        return TabTo(reader, key.substr(4));
    PressKeyCombo(key);
    return true;
}

// Leaves the step's window (or its editor) and gives `main` the keyboard
// back; "" or what went wrong.
std::string LeaveStep(ScreenReaderSession& reader, const std::string& main, const WalkStep& step)
{
    if (step.window.empty()) {
        PressKeyCombo(step.leave);
    } else {
        const bool gone = Testing::WaitUntil(
            [&] {
                if (FindShownWindow(step.window) == 0)
                    return true;
                FocusShownWindow(FindShownWindow(step.window));
                PressKeyCombo(step.leave);
                return Testing::WaitUntil([&] { return FindShownWindow(step.window) == 0; }, std::chrono::seconds(5));
            },
            std::chrono::seconds(60));
        if (!gone)
            return step.leave + " did not close '" + step.window + "'";
    }
    FocusShownWindow(FindShownWindow(main));
    // Where the keyboard went is not the walk's question: it reads on.
    Testing::WaitUntil([&] { return reader.Focused() != ""; }, std::chrono::seconds(10));
    return "";
}

// One step; "" or what went wrong.
std::string WalkStepAsReader(ScreenReaderSession& reader, const std::string& main, const WalkStep& step)
{
    const auto pressed = std::chrono::steady_clock::now();
    for (const std::string& key : step.open) {
        if (!PressWalkKey(reader, key))
            return key + " not reached; the focus is on " + reader.Focused();
    }
    if (!step.window.empty()) {
        // The display's window of that title (a question's accessible is named by its text).
        if (!Testing::WaitUntil([&] { return FindShownWindow(step.window) != 0; }, std::chrono::seconds(60)))
            return "no window '" + step.window + "'";
        // No window manager gives the new window the keys.
        FocusShownWindow(FindShownWindow(step.window));
        Testing::WaitUntil([&] { return reader.Focused() != ""; }, std::chrono::seconds(30));
    } else {
        // The keys taken: the program told of a change (the focus moved, a
        // pane or a tab came), the focus moved or not.
        Testing::WaitUntil(
            [&] { return !reader.EventsSince(pressed, "", [](const ReaderEvent&) { return true; }).empty(); },
            std::chrono::seconds(10));
    }
    reader.ReadTreeAndKeep();
    for (const std::string& key : step.inside) {
        if (!PressWalkKey(reader, key)) {
            std::string tree;
            for (const std::string& line : reader.ReadTree())
                tree += line + "\n";
            return key + " not reached; the focus is on " + reader.Focused() + "; x window " +
                std::to_string(FindShownWindow(step.window)) + "\n" + tree;
        }
        Testing::WaitUntil([&] { return reader.Focused() != ""; }, std::chrono::seconds(10));
        reader.ReadTreeAndKeep();
    }
    if (std::string left = LeaveStep(reader, main, step); !left.empty())
        return left;
    reader.ReadTreeAndKeep();
    reader.ReadKept();
    return "";
}

} // namespace

std::string WalkAsReader(ScreenReaderSession& reader, const std::string& main, const std::vector<WalkStep>& steps)
{
    std::string problems;
    std::size_t seen = 0; // of the program's warnings, those told already
    for (const WalkStep& step : steps) {
        const std::string name = (step.open.empty() ? "" : step.open.back()) + " " + step.window;
        const std::string wrong = WalkStepAsReader(reader, main, step);
        const std::string warnings = reader.ToolkitWarnings();
        if (warnings.size() > seen)
            problems += name + ":\n" + warnings.substr(seen);
        seen = warnings.size();
        if (!wrong.empty())
            return problems + name + ": " + wrong + "\n";
    }
    return problems;
}

bool TreeHas(const std::vector<std::string>& tree, const std::string& part)
{
    for (const std::string& line : tree) {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace tavix_test_ui
