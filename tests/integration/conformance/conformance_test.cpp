// Every kind of Kopia call the program makes, run as the program words it against the stand-in and against the
// real Kopia 0.23.1 (over the S3 server on loopback, or a folder), in success and in the failures that can be
// caused for real. Wherever the two differ in what the program reads, the test fails: the real tool is the
// reference the stand-in follows.

#include "byos/byos_storage.hpp"
#include "integration/conformance/conformance.hpp"
#include "integration/real_kopia/tree_snapshot.hpp"
#include "kopia/database_snapshot_args.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/repository_args.hpp"
#include "kopia/restore_task.hpp"
#include "kopia/snapshot_json.hpp"
#include "platform/captured_child.hpp"
#include "support/s3_server/s3_server.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/temp_folder.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hoardline::conformance {
namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::write_bytes;

constexpr std::string_view BUCKET = "conformance-vault";
constexpr std::string_view PREFIX = "vault/";
constexpr std::string_view REGION = "us-east-1";
constexpr std::string_view ACCESS_KEY = "conformance-key";
constexpr std::string_view SECRET_KEY = "conformance-secret";
constexpr std::string_view PASSWORD = "conformance password";
// Has the form of an id but belongs to nothing in the repositories, for the delete, restore and
// show steps that must fail.
constexpr std::string_view UNKNOWN_ID = "0123456789abcdef0123456789abcdef";
// A stream larger than the biggest chunk of either: its file is an indirect object ("I…") on both sides.
constexpr std::size_t DUMP_BYTES = std::size_t{12} * 1024 * 1024;

// The phrases the program looks for in Kopia's output (kopia/kopia_errors.cpp, kopia/snapshot_tasks.cpp,
// kopia/maintenance_task.cpp, byos/byos_storage.cpp): each must be there on both sides or on neither.
constexpr std::array<std::string_view, 17> PROGRAM_PHRASES = {"invalid repository password",
                                                              "message authentication failed",
                                                              "unable to decrypt content",
                                                              "unable to load manifest content",
                                                              "designated user",
                                                              "repository not initialized",
                                                              "repository is not initialized",
                                                              "no repository found",
                                                              "no snapshots matched",
                                                              "invalidaccesskeyid",
                                                              "signaturedoesnotmatch",
                                                              "accessdenied",
                                                              "access denied",
                                                              "access key id you provided does not exist",
                                                              "signature we calculated does not match",
                                                              "nosuchbucket",
                                                              "bucket does not exist"};

// The program's phrases are written in lower case, so output is lowered before the search. The
// lambda takes unsigned char because tolower is undefined for negative values, which bytes of
// UTF-8 text can be.
std::string lowercase(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An empty search text would match at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return;
    }
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // is not replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Trailing line ends and spaces go first, or output ending in a newline would give an empty last
// line: "a\nb\n" gives "b". Blank text gives an empty string.
std::string last_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    auto cut = text.rfind('\n');
    return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// The failure detail users see starts with Kopia's first line of standard error.
std::string first_line(std::string_view text) {
    // Blank lines ahead of the message are skipped: "\n\nfailed\nmore" gives "failed".
    auto start = text.find_first_not_of("\r\n ");
    if (start == std::string_view::npos) {
        return "";
    }
    text.remove_prefix(start);
    return std::string(text.substr(0, text.find('\n')));
}

// The user@host form in which Kopia names a maintenance owner. It fills the {OWNER} placeholder,
// so that a case can hand maintenance back to whoever runs the test.
std::string local_owner() {
    // The array is zeroed and gethostname is told of one byte less than it has, so the name stays
    // terminated even when it is cut.
    std::array<char, HOST_NAME_MAX + 1> host{};
    ::gethostname(host.data(), host.size() - 1);
    const passwd* user = ::getpwuid(::geteuid());
    return fmt::format("{}@{}", user != nullptr ? user->pw_name : "user", host.data());
}

// A port of 127.0.0.1 nothing listens on: taken from the system, then let go.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, which makes bind choose a free one. getsockname then reads the
    // choice back in network byte order. The socket never listens, so a connection to that port is
    // refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The reference stays good after the lock is released: adding another size to a std::map does not
// move the entries already there.
const std::string& dump_stream(std::size_t size) {
    // Both sides of a step ask for it at once; a stream, once made, never changes.
    static std::mutex mutex;
    static std::map<std::size_t, std::string> streams;
    const std::lock_guard lock(mutex);
    // A size asked for the first time gets an empty entry here, which the length check then fills.
    auto& bytes = streams[size];
    if (bytes.size() != size) {
        // The fixed seed makes the bytes the same on each run, and a shorter stream is the
        // beginning of a longer one.
        std::mt19937_64 noise(20261216);
        bytes.resize(size);
        std::ranges::generate(bytes, [&] { return static_cast<char>(noise() & 0xFF); });
    }
    return bytes;
}

// The flag the program's runs give every command that would otherwise end with Kopia's own maintenance.
std::vector<std::string> without_auto_maintenance(std::vector<std::string> args) {
    constexpr std::string_view FLAG = "--no-auto-maintenance";
    if (std::ranges::find(args, FLAG) == args.end()) {
        // Words after "--" are read as positional, so the flag goes in front of it: {"delete",
        // "--", "x"} becomes {"delete", "--no-auto-maintenance", "--", "x"}. Without a "--" the
        // search returns the end, and the flag is appended.
        auto end_of_options = std::ranges::find(args, "--");
        args.insert(end_of_options, std::string(FLAG));
    }
    return args;
}

// An exit of -1 with the reason in err means that the tool could not be run at all.
struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
};

// One tool with a folder of its own: its connection file, its folder repository, its restore targets.
struct Side {
    std::string name;
    fs::path program;
    fs::path work;
    Environment env;
    // The words that replace a {STORAGE} argument; unreachable does the same for {UNREACHABLE}.
    // SetUp fills both with this side's paths already expanded.
    std::vector<std::string> storage;
    std::vector<std::string> unreachable;
    std::string endpoint;
    // Values a step asked to keep, by placeholder name. compare_json writes them, expand puts them
    // into later command lines and normalized turns them back into names.
    std::map<std::string, std::string> remembered;

    fs::path connection_file() const { return work / "session" / "repository.config"; }

    // The braces are part of the match, so {FOLDER} leaves {FOLDER_ROOT} alone. A placeholder
    // nobody has remembered stays in the text as it is.
    std::string expand(std::string text, const fs::path& source) const {
        replace_all(text, "{WORK}", work.string());
        replace_all(text, "{SOURCE}", source.string());
        replace_all(text, "{ENDPOINT}", endpoint);
        replace_all(text, "{OWNER}", local_owner());
        for (const auto& [name, value] : remembered) {
            replace_all(text, "{" + name + "}", value);
        }
        return text;
    }

    // The side's own paths and remembered values put back as placeholders, so that both sides read alike.
    std::string normalized(std::string text) const {
        std::vector<std::pair<std::string, std::string>> known(remembered.begin(), remembered.end());
        // The longest values are replaced first. Otherwise a short value that is part of a longer
        // one would break it up, and the longer one would no longer be found.
        std::ranges::sort(known, [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
        for (const auto& [name, value] : known) {
            replace_all(text, value, "{" + name + "}");
        }
        // Each side works in a folder of its own, so without this any path in a message would
        // count as a difference.
        replace_all(text, work.string(), "{WORK}");
        return text;
    }

    Ran run(const Step& step, const fs::path& source) const {
        ChildLaunch launch{
            .program = program, .args = {"--config-file", connection_file().string()}, .environment = env};
        for (const std::string& arg : step.args) {
            // Only an argument that is exactly the placeholder becomes several words. The empty
            // list marks an ordinary argument, which goes through expand instead.
            const auto& words = arg == "{STORAGE}"       ? storage
                                : arg == "{UNREACHABLE}" ? unreachable
                                                         : std::vector<std::string>{};
            if (words.empty()) {
                launch.args.push_back(expand(arg, source));
            } else {
                launch.args.insert(launch.args.end(), words.begin(), words.end());
            }
        }
        // These settings change the launch's own copy of the environment, so the next step starts
        // from the side's settings again.
        for (const auto& [name, value] : step.env) {
            if (value.empty()) {
                launch.environment.erase(name);
            } else {
                launch.environment[name] = value;
            }
        }
        CaptureOptions options;
        // Steps without input get no pipe. The others are fed the shared stream, the same bytes
        // for both sides.
        if (step.stdin_bytes > 0) {
            launch.pipe_stdin = true;
            options.stdin_pump = feed_bytes(dump_stream(step.stdin_bytes));
        }
        auto ran = run_child(launch, std::move(options));
        if (!ran) {
            // No case expects -1, so a tool that cannot start shows up as a wrong exit code, with
            // the reason printed as its standard error.
            return Ran{-1, "", ran.error().full_text()};
        }
        return Ran{static_cast<int>(ran->status.code()), ran->streams.stdout_bytes.value_or(""),
                   ran->streams.stderr_bytes.value_or("")};
    }

    // Points the connection file at storage nobody answers for.
    void break_storage() const {
        // Needs a connection file from an earlier step. The ordered type writes the keys back in
        // the order they were read, so the edit changes one value and not the layout. Nothing
        // restores the file afterwards: later steps keep the broken storage until they connect
        // again.
        auto config = nlohmann::ordered_json::parse(read_bytes(connection_file()));
        auto& storage_config = config["storage"]["config"];
        // A folder repository's settings have a path; an S3 one's have an endpoint.
        if (storage_config.contains("path")) {
            storage_config["path"] = (work / "gone").string();
        } else {
            storage_config["endpoint"] = unreachable_endpoint();
        }
        write_bytes(connection_file(), config.dump(2));
    }

    // Chosen once per process, so both tools are refused at the same port. normalized does not
    // replace this address, and two different ports would make the error lines differ.
    static const std::string& unreachable_endpoint() {
        static const std::string endpoint = fmt::format("127.0.0.1:{}", closed_port());
        return endpoint;
    }
};

// What a path holds, as the program relies on it after a restore.
std::string target_description(const fs::path& path) {
    std::error_code ec;
    // Looks at the path itself and does not follow a link. The error code keeps an absent path
    // from throwing, since "nothing" is a valid answer after a failed restore.
    auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        return "nothing";
    }
    if (fs::is_directory(status)) {
        std::string text = "folder:";
        // Files are shown by a hash of their content to keep the text short; other kinds show
        // their content field as it is. Both hashes come from the same process, so equal content
        // gives equal numbers.
        for (const auto& [name, entry] : real_kopia::tree_shape(path)) {
            text += fmt::format("\n  {} {} {:o} {} {}", name, entry.kind, entry.mode, entry.mtime_ns,
                                entry.kind == 'f' ? std::to_string(std::hash<std::string>{}(entry.content))
                                                  : entry.content);
        }
        return text;
    }
    std::string bytes = read_bytes(path);
    // The kind is told by the file name. A zip file, for example, is described as "archive
    // beginning 50 4b", each byte in two hex digits.
    for (std::string_view archive : {".zip", ".tar", ".tgz"}) {
        if (path.string().ends_with(archive)) {
            // An archive's own bytes carry times of the run: its kind is what counts.
            std::string magic = bytes.substr(0, 2);
            return fmt::format("archive beginning {:02x}",
                               fmt::join(std::vector<unsigned char>(magic.begin(), magic.end()), " "));
        }
    }
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // Padding the nanoseconds to nine digits keeps times distinct: 5 ns reads .000000005 and not
    // .5. Content equal to the generated stream of its length is given as one word, so that
    // megabytes do not end up in a failure message.
    return fmt::format("file {:o} {}.{:09} {}", info.st_mode & 07777, info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                       bytes == dump_stream(bytes.size()) ? "stream" : bytes);
}

// The connection file and what lies beside it.
std::string connection_description(const Side& side) {
    const fs::path file = side.connection_file();
    std::string text;
    std::error_code ec;
    std::vector<std::string> names;
    // With the error code, a folder that does not exist gives an empty list and no exception.
    for (const auto& entry : fs::directory_iterator(file.parent_path(), ec)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified and may differ between the two folders, so the names are
    // sorted before they are compared.
    std::ranges::sort(names);
    text = fmt::format("beside it: {}\n", fmt::join(names, ", "));
    if (!fs::exists(file)) {
        return text + "no connection file";
    }
    struct stat info {};
    ::stat(file.c_str(), &info);
    // This JSON type sorts its keys, so the order in which each tool wrote them does not count. A
    // file that does not parse gives a discarded value, not an exception.
    auto value = nlohmann::json::parse(read_bytes(file), nullptr, false);
    return text + fmt::format("mode {:o}\n{}", info.st_mode & 0777, value.dump(2));
}

// The entries that get fixed times. The folder sub is not among them, but both tools read the same
// tree, so its time is the same for both.
const std::vector<std::string>& source_names() {
    static const std::vector<std::string> names{"plain.txt",     "with space.txt",   "Grüße.txt",    "-leading-dash",
                                                "sub/script.sh", "sub/empty folder", "link to plain"};
    return names;
}

class Conformance : public ::testing::TestWithParam<std::tuple<Storage, Case>> {
protected:
    // The order matters: the sides must exist before the server's address is stored in them, and
    // the address must be there before the storage words are expanded at the end.
    void SetUp() override {
        const Storage storage = std::get<0>(GetParam());
        make_source();
        standin_ = make_side("stand-in", KOPIA_STANDIN_BIN);
        kopia_ = make_side("kopia", test_support::REAL_KOPIA_PATH);
        if (storage == Storage::S3) {
            auto server = test_support::S3Server::start(folder_.path() / "s3-server");
            ASSERT_TRUE(server) << server.error().full_text();
            server_ = std::move(*server);
            for (Side* side : {&standin_, &kopia_}) {
                // Both sides need the address: it fills {ENDPOINT} in the storage words and in the
                // steps.
                side->endpoint = server_->host_port();
                side->env["AWS_ACCESS_KEY_ID"] = ACCESS_KEY;
                side->env["AWS_SECRET_ACCESS_KEY"] = SECRET_KEY;
                side->env["AWS_REGION"] = REGION;
            }
            // The stand-in's bucket: a folder named after the endpoint and bucket, with the keys it accepts.
            const fs::path buckets = standin_.work / "buckets";
            write_bytes(buckets / server_->host_port() / BUCKET / ".access-keys",
                        fmt::format("{} {}\n", ACCESS_KEY, SECRET_KEY));
            standin_.env["HOARDLINE_STANDIN_S3_ROOT"] = buckets.string();
        }
        // The placeholders pass through the program's own argument builder unchanged and are
        // expanded per side afterwards, because {WORK} differs between the two.
        RepoSession session{.mode = "backup",
                            .bucket = std::string(BUCKET),
                            .prefix = std::string(PREFIX),
                            .endpoint = "http://{ENDPOINT}",
                            .region = std::string(REGION)};
        RepoSession unreachable = session;
        // Replaces the endpoint for S3. For a folder repository the local path set below is what
        // leads nowhere.
        unreachable.endpoint = "http://" + Side::unreachable_endpoint();
        if (storage == Storage::Filesystem) {
            session.local_path = "{WORK}/repository";
            // Never created, and the same folder name that break_storage writes into a connection
            // file.
            unreachable.local_path = "{WORK}/gone";
        }
        for (Side* side : {&standin_, &kopia_}) {
            for (const auto& word : repository_storage_args(session)) {
                side->storage.push_back(side->expand(word, source_));
            }
            for (const auto& word : repository_storage_args(unreachable)) {
                side->unreachable.push_back(side->expand(word, source_));
            }
        }
    }

    Side make_side(std::string name, const fs::path& program) const {
        // Built before name is moved into the side on the next line.
        const fs::path work = folder_.path() / name;
        Side side{.name = std::move(name), .program = program, .work = work};
        fs::create_directories(side.work / "home");
        // A folder vault's folder is there before the program connects (it checks that first).
        fs::create_directories(side.work / "repository");
        // Home and cache lie in the side's work folder, so the two tools share neither settings
        // nor cached data. A step may override or remove any of these through its env.
        side.env = {{"HOME", (side.work / "home").string()},
                    {"PATH", "/usr/bin:/bin"},
                    {"KOPIA_PASSWORD", std::string(PASSWORD)},
                    {"KOPIA_CACHE_DIRECTORY", (side.work / "session" / "cache").string()}};
        return side;
    }

    // The tree both sides back up: awkward names, modes, a link, an empty folder, fixed times.
    void make_source() {
        // Contents and modes come first and times last, because creating an entry also changes the
        // time of the folder it is put in.
        source_ = folder_.path() / "source";
        const fs::path tree = source_ / "tree";
        write_bytes(tree / "plain.txt", "plain\n");
        write_bytes(tree / "with space.txt", "spaces\n");
        write_bytes(tree / "Grüße.txt", "letters\n");
        write_bytes(tree / "-leading-dash", "dash\n");
        write_bytes(tree / "sub" / "script.sh", "#!/bin/sh\necho hi\n");
        fs::create_directories(tree / "sub" / "empty folder");
        fs::create_symlink("plain.txt", tree / "link to plain");
        ::chmod((tree / "sub" / "script.sh").c_str(), 0755);
        ::chmod((tree / "sub" / "empty folder").c_str(), 0700);
        for (const std::string& name : source_names()) {
            // One value is the access time and one the modification time. The nanosecond part is
            // not zero, so a restore that keeps whole seconds only would be noticed.
            // AT_SYMLINK_NOFOLLOW in the call sets the link's own time and not that of plain.txt.
            struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'600'000'000, 123'456'789}};
            ::utimensat(AT_FDCWD, (tree / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }

    // Runs the step on both sides at once and names every difference the program could notice.
    std::vector<std::string> run_step(const Step& step) {
        // Both connection files are broken before either tool starts, so the two runs meet the
        // same conditions.
        for (Side* side : {&standin_, &kopia_}) {
            if (step.break_storage) {
                side->break_storage();
            }
        }
        auto on_standin = std::async(std::launch::async, [&] { return standin_.run(step, source_); });
        Ran kopia = kopia_.run(step, source_);
        Ran standin = on_standin.get();
        // Kept for run_case, which prints both outputs when the step shows differences.
        last_ = {standin, kopia};

        std::vector<std::string> differences;
        // Compares plain text, so callers normalise paths and ids before passing them in.
        auto differ = [&](std::string what, const std::string& a, const std::string& b) {
            if (a != b) {
                differences.push_back(fmt::format("{}:\n  stand-in: {}\n  kopia:    {}", what, a, b));
            }
        };
        differ("exit code", std::to_string(standin.exit), std::to_string(kopia.exit));
        if (kopia.exit != step.exit) {
            differences.push_back(fmt::format("kopia exits {}, the case expects {}", kopia.exit, step.exit));
        }
        // The newline between the streams keeps a phrase from being found across the seam.
        const std::string standin_said = lowercase(standin.err + "\n" + standin.out);
        const std::string kopia_said = lowercase(kopia.err + "\n" + kopia.out);
        // Presence has to agree, not be true: a phrase printed by neither side is fine, one
        // printed by a single side is a difference.
        for (std::string_view phrase : PROGRAM_PHRASES) {
            bool in_standin = standin_said.find(phrase) != std::string::npos;
            bool in_kopia = kopia_said.find(phrase) != std::string::npos;
            differ(fmt::format("\"{}\" printed", phrase), in_standin ? "yes" : "no", in_kopia ? "yes" : "no");
        }
        // Unlike the phrases above, these are matched with their case, in standard error only, and
        // must be there on both sides.
        for (const std::string& phrase : step.needs) {
            for (const Ran* ran : {&standin, &kopia}) {
                if (ran->err.find(phrase) == std::string::npos) {
                    differences.push_back(
                        fmt::format("{} does not print \"{}\"", ran == &kopia ? "kopia" : "stand-in", phrase));
                }
            }
        }
        // After success standard error may hold progress text that changes from run to run, so the
        // lines are compared only when a side failed.
        if (kopia.exit != 0 || standin.exit != 0) {
            differ("first error line", standin_.normalized(first_line(standin.err)),
                   kopia_.normalized(first_line(kopia.err)));
            differ("last error line", standin_.normalized(last_line(standin.err)),
                   kopia_.normalized(last_line(kopia.err)));
        }
        // Reports the lengths and not the bytes, which may run to megabytes.
        if (step.printed == Printed::Bytes && standin.out != kopia.out) {
            differences.push_back(fmt::format("standard output: {} bytes against {}, not the same", standin.out.size(),
                                              kopia.out.size()));
        }
        if (step.printed == Printed::Json) {
            compare_json(step, standin, kopia, differences);
        }
        // Described after both commands ended, so this is the state they left, also when they
        // failed.
        if (step.connection_file) {
            differ("connection file", standin_.normalized(connection_description(standin_)),
                   kopia_.normalized(connection_description(kopia_)));
        }
        if (!step.target.empty()) {
            // The same placeholder path leads into each side's own work folder. Normalising
            // afterwards removes that folder from the descriptions.
            differ("restore target", standin_.normalized(target_description(standin_.expand(step.target, source_))),
                   kopia_.normalized(target_description(kopia_.expand(step.target, source_))));
        }
        return differences;
    }

    void compare_json(const Step& step, const Ran& standin, const Ran& kopia, std::vector<std::string>& differences) {
        auto standin_json = json_values(standin.out);
        auto kopia_json = json_values(kopia.out);
        // Returns before anything is remembered, so later steps that use this step's placeholders
        // will send them unexpanded and fail as well.
        if (!standin_json || !kopia_json) {
            differences.push_back(
                fmt::format("standard output is JSON: stand-in {}, kopia {}", bool(standin_json), bool(kopia_json)));
            return;
        }
        for (const std::string& line : shape_differences(*standin_json, *kopia_json, "")) {
            differences.push_back("JSON shape (stand-in first): " + line);
        }
        // Each value is joined with the place it was found at, so a different number of matches
        // also makes the texts differ. A value that is absent on both sides counts as equal.
        for (const std::string& pointer : step.same_values) {
            auto in_standin = values_at(*standin_json, pointer);
            auto in_kopia = values_at(*kopia_json, pointer);
            std::string a;
            std::string b;
            for (const auto& [at, value] : in_standin) {
                a += fmt::format(" {}={}", at, standin_.normalized(value.dump()));
            }
            for (const auto& [at, value] : in_kopia) {
                b += fmt::format(" {}={}", at, kopia_.normalized(value.dump()));
            }
            if (a != b) {
                differences.push_back(fmt::format("values at {}:\n  stand-in:{}\n  kopia:   {}", pointer, a, b));
            }
        }
        for (const auto& [name, pointer] : step.remember) {
            // Each side keeps its own value, since the tools give their snapshots different ids.
            // The pairs hold pointers so that the write reaches the side itself and not a copy.
            for (auto [side, values] : {std::pair{&standin_, &*standin_json}, std::pair{&kopia_, &*kopia_json}}) {
                auto found = values_at(*values, pointer);
                if (found.size() == 1 && found.front().second.is_string()) {
                    side->remembered[name] = found.front().second.get<std::string>();
                } else {
                    differences.push_back(fmt::format("{} printed no text at {}", side->name, pointer));
                }
            }
        }
    }

    // A step with differences is recorded and the case goes on, so one run shows all the steps
    // that differ. Steps build on the repository and files left by earlier ones, so the first
    // failure reported is the one to look at first.
    void run_case() {
        const Case& test_case = std::get<1>(GetParam());
        for (std::size_t i = 0; i < test_case.steps.size(); ++i) {
            const Step& step = test_case.steps[i];
            auto differences = run_step(step);
            if (!differences.empty()) {
                const auto& [standin, kopia] = last_;
                ADD_FAILURE() << fmt::format(
                    "step {} (kopia {}):\n{}\n--- stand-in stderr:\n{}\n--- kopia stderr:\n{}\n"
                    "--- stand-in stdout:\n{}\n--- kopia stdout:\n{}",
                    i + 1, fmt::join(step.args, " "), fmt::join(differences, "\n"), standin.err, kopia.err,
                    standin.out.substr(0, 3000), kopia.out.substr(0, 3000));
            }
        }
    }

    // Declared before the server so that it is destroyed after it: the server's data lies in this
    // folder.
    test_support::TempFolder folder_;
    fs::path source_;
    // Stays null for cases on folder storage.
    std::unique_ptr<test_support::S3Server> server_;
    Side standin_;
    Side kopia_;
    std::pair<Ran, Ran> last_;
};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The program's command lines, from its own builders where it has them, else as its tasks write them.
std::vector<std::string> connect_args() {
    // The placeholder has to travel as a word of its own, because run replaces whole arguments
    // with the storage words.
    return repository_args("connect", {"{STORAGE}"});
}

// A restore session's connect: Kopia keeps nothing of what it reads. None of the session's commands names a cache
// folder (Kopia 0.23.1 crashes reading through a connection without a cache when one is named).
const Environment READER_ENV{{"KOPIA_CACHE_DIRECTORY", ""}};
// Has to be run with READER_ENV, as do the commands that follow on the connection; its empty value
// removes the cache variable that make_side sets.
std::vector<std::string> reader_connect_args() {
    auto args = connect_args();
    args.insert(args.end(), KOPIA_READER_CACHE_ARGS.begin(), KOPIA_READER_CACHE_ARGS.end());
    return args;
}
std::vector<std::string> create_args() {
    return repository_args("create", {"{STORAGE}"});
}
// The argument tells the program's builder whether the repository was just created. The cases run
// both forms, one after the create and one after a later connect.
std::vector<std::string> policy_args(bool created) {
    return without_auto_maintenance(reliability_policy_args(created));
}
// run becomes the run tag, by which a later list step can pick out this snapshot alone.
std::vector<std::string> files_snapshot_args(const std::vector<std::string>& paths, std::string_view run,
                                             const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"snapshot",
                                  "create",
                                  kopia_tag_arg(TAG_BACKUP_KIND, "files"),
                                  kopia_tag_arg(TAG_TRIGGER, "manual"),
                                  kopia_tag_arg(TAG_RUN, run),
                                  "--json",
                                  "--progress",
                                  "--progress-update-interval=1s",
                                  "--progress-estimation-type=rough"};
    // Extra options must come before the paths, and the maintenance flag is put in last, ahead of
    // any "--".
    args.insert(args.end(), more.begin(), more.end());
    append_positionals(args, paths);
    return without_auto_maintenance(args);
}
// The names are fixed samples. The content comes from the step's stdin_bytes, so a step using
// these arguments has to set it.
std::vector<std::string> stdin_snapshot_args() {
    return without_auto_maintenance(database_snapshot_args("database.sql", "profile 1", "manual", "Nightly", "run-db"));
}
// Without filters the list covers all snapshots; with a run tag it covers those of one run.
std::vector<std::string> list_args(std::vector<std::string> filters = {}) {
    return joined({{"snapshot", "list", "--all", "--json"}, std::move(filters)});
}
// Takes a placeholder such as {GONE} as well as a literal id; run expands it for each side.
std::vector<std::string> delete_args(const std::string& id) {
    std::vector<std::string> args{"snapshot", "delete", "--delete"};
    append_positionals(args, {id});
    return without_auto_maintenance(args);
}
std::vector<std::string> positional(std::vector<std::string> args, std::initializer_list<std::string_view> values) {
    append_positionals(args, values);
    return args;
}

// What the program reads of a printed snapshot (kopia/snapshot_json.cpp).
std::vector<std::string> snapshot_values(std::string_view at) {
    std::vector<std::string> pointers;
    for (std::string_view field :
         {"/source/path", "/source/host", "/source/userName", "/description", "/tags", "/rootEntry/type",
          "/rootEntry/name", "/rootEntry/summ/size", "/rootEntry/summ/files", "/rootEntry/summ/numFailed"}) {
        pointers.push_back(fmt::format("{}{}", at, field));
    }
    return pointers;
}

// The first step of most cases: it makes the repository and leaves the side connected to it.
Step created_repository() {
    return Step{.args = create_args(), .connection_file = true};
}

// One name serves three purposes. "FOLDER" gives the run tag run-FOLDER, the snapshot id as
// {FOLDER} and its root object as {FOLDER_ROOT}. With several paths only the first snapshot is
// remembered, while the values of all are compared.
Step snapshot_of(const std::vector<std::string>& paths, std::string name) {
    return Step{.args = files_snapshot_args(paths, "run-" + name),
                .printed = Printed::Json,
                .same_values = snapshot_values("/*"),
                .remember = {{name, "/0/id"}, {name + "_ROOT", "/0/rootEntry/obj"}}};
}

const std::vector<Storage> BOTH{Storage::Filesystem, Storage::S3};

// Each case starts with empty work folders, and its steps share one repository and connection
// file. Connecting without a repository therefore needs no preparation, while the unreachable case
// breaks the connection only after a create has written the file. The wrong password is tried both
// on an open connection and on a new connect, as the two go through different commands.
std::vector<Case> repository_cases() {
    return {
        {"ConnectWithoutRepository",
         BOTH,
         {{.args = connect_args(), .exit = 1, .needs = {"repository not initialized"}, .connection_file = true}}},
        {"CreateConnectAndSetPolicies",
         BOTH,
         {created_repository(),
          {.args = policy_args(true)},
          {.args = connect_args(), .connection_file = true},
          {.args = policy_args(false)},
          {.args = list_args(), .printed = Printed::Json}}},
        {"ConnectAsAReader",
         BOTH,
         {created_repository(),
          {.args = reader_connect_args(), .env = READER_ENV, .connection_file = true},
          {.args = list_args(), .env = READER_ENV}}},
        {"CreateOverARepository",
         BOTH,
         {created_repository(), {.args = create_args(), .exit = 1, .connection_file = true}}},
        {"WrongPassword",
         BOTH,
         {created_repository(),
          {.args = list_args(),
           .exit = 1,
           .needs = {"invalid repository password"},
           .env = {{"KOPIA_PASSWORD", "not the password"}}},
          {.args = connect_args(),
           .exit = 1,
           .needs = {"invalid repository password"},
           .env = {{"KOPIA_PASSWORD", "not the password"}},
           .connection_file = true}}},
        {"UnreachableStorage",
         BOTH,
         {{.args = repository_args("connect", {"{UNREACHABLE}"}), .exit = 1, .connection_file = true},
          created_repository(),
          {.args = list_args(), .exit = 1, .break_storage = true}}},
        {"ValidateProvider",
         BOTH,
         {created_repository(),
          // The program gives no duration (Kopia's 30 s); none here, so that the case takes seconds.
          {.args = {"repository", "validate-provider", "--concurrency-test-duration=0s"},
           .needs = {"Running concurrency test for 0s...", "All good."}}}},
    };
}

// The missing-source case runs one absent path alone and then one next to a good tree. Both must
// exit with 1, and the list by run tag shows what each tool kept of the second run. The delete
// case removes the same id twice: the second time, and for an id that never existed, no snapshot
// may match.
std::vector<Case> snapshot_cases() {
    return {
        {"FolderFileAndList",
         BOTH,
         {created_repository(),
          {.args = policy_args(true)},
          snapshot_of({"{SOURCE}/tree"}, "FOLDER"),
          snapshot_of({"{SOURCE}/tree/sub", "{SOURCE}/tree/plain.txt"}, "TWO"),
          {.args = list_args(), .printed = Printed::Json, .same_values = snapshot_values("/0/*")},
          {.args = list_args({kopia_tag_arg(TAG_RUN, "run-TWO")}),
           .printed = Printed::Json,
           .same_values = snapshot_values("/0/*")}}},
        {"FromStandardInput",
         BOTH,
         {created_repository(),
          {.args = stdin_snapshot_args(),
           .printed = Printed::Json,
           .same_values = snapshot_values("/0"),
           .remember = {{"DUMP", "/0/id"}},
           .stdin_bytes = DUMP_BYTES},
          {.args = list_args(), .printed = Printed::Json, .same_values = snapshot_values("/0/*")}}},
        // On storage keys that expire, a run checkpoints well within their lifetime.
        {"WithACheckpointInterval",
         BOTH,
         {created_repository(),
          {.args = files_snapshot_args({"{SOURCE}/tree"}, "run-checkpointed", {"--checkpoint-interval=225s"}),
           .printed = Printed::Json,
           .same_values = snapshot_values("/*")}}},
        {"MissingSource",
         BOTH,
         {created_repository(),
          {.args = files_snapshot_args({"{SOURCE}/absent"}, "run-absent"), .exit = 1, .printed = Printed::Json},
          {.args = files_snapshot_args({"{SOURCE}/tree", "{SOURCE}/absent"}, "run-half"),
           .exit = 1,
           .printed = Printed::Json,
           .same_values = snapshot_values("/*")},
          {.args = list_args({kopia_tag_arg(TAG_RUN, "run-half")}),
           .printed = Printed::Json,
           .same_values = snapshot_values("/0/*")}}},
        {"Delete",
         BOTH,
         {created_repository(),
          snapshot_of({"{SOURCE}/tree"}, "GONE"),
          {.args = delete_args("{GONE}")},
          {.args = delete_args("{GONE}"), .exit = 1, .needs = {"no snapshots matched"}},
          {.args = delete_args(std::string(UNKNOWN_ID)), .exit = 1, .needs = {"no snapshots matched"}},
          {.args = list_args(), .printed = Printed::Json}}},
    };
}

// The steps of the folder case depend on their order. The first restore makes the folder that the
// file restores then write into, one of them over an existing file. Restoring the folder again
// covers a target that already has content. Restoring a file onto the folder sub has to fail, and
// comparing the target shows what that left behind.
std::vector<Case> restore_cases() {
    // For restores that must succeed. Steps expected to fail are written out, since they need an
    // exit code and phrases too.
    auto restore_to = [](const std::string& id, const std::string& target) {
        return Step{.args = restore_args(id, target), .target = target};
    };
    return {
        {"FolderAndFile",
         BOTH,
         {created_repository(),
          snapshot_of({"{SOURCE}/tree"}, "FOLDER"),
          snapshot_of({"{SOURCE}/tree/plain.txt"}, "FILE"),
          restore_to("{FOLDER}", "{WORK}/restored"),
          restore_to("{FILE}", "{WORK}/restored/copy of plain.txt"),
          restore_to("{FILE}", "{WORK}/restored/with space.txt"),
          {.args = restore_args("{FILE}", "{WORK}/no folder/plain.txt"),
           .exit = 1,
           .needs = {"no such file or directory"},
           .target = "{WORK}/no folder"},
          restore_to("{FOLDER}", "{WORK}/restored"),
          {.args = restore_args("{FILE}", "{WORK}/restored/sub"),
           .exit = 1,
           .needs = {"is a directory"},
           .target = "{WORK}/restored/sub"},
          {.args = restore_args(std::string(UNKNOWN_ID), "{WORK}/unknown"), .exit = 1, .target = "{WORK}/unknown"}}},
        {"ArchiveModes",
         {Storage::Filesystem},
         {created_repository(),
          snapshot_of({"{SOURCE}/tree"}, "FOLDER"),
          {.args = positional({"restore", "--no-progress"}, {"{FOLDER}", "{WORK}/out.zip"}),
           .target = "{WORK}/out.zip"},
          {.args = positional({"restore", "--no-progress"}, {"{FOLDER}", "{WORK}/out.tar"}),
           .target = "{WORK}/out.tar"},
          {.args = positional({"restore", "--mode=tgz", "--no-progress"}, {"{FOLDER}", "{WORK}/out.tgz"}),
           .target = "{WORK}/out.tgz"}}},
    };
}

// Follows object ids from one step to the next. The dump's root is listed to find its first entry,
// remembered as {SQL}, and showing that entry has to return the same stream from both tools.
// Asking for the same entry as JSON must fail, since it holds file bytes and not a folder listing.
std::vector<Case> object_cases() {
    return {
        {"ShowAndContentShow",
         BOTH,
         {created_repository(),
          snapshot_of({"{SOURCE}/tree"}, "FOLDER"),
          {.args = positional({"content", "show", "--json"}, {"{FOLDER_ROOT}"}),
           .printed = Printed::Json,
           .same_values = {"/0/entries/*/name", "/0/entries/*/type", "/0/summary/size"}},
          {.args = positional({"show"}, {"{FOLDER_ROOT}/plain.txt"}), .printed = Printed::Bytes},
          {.args = stdin_snapshot_args(),
           .printed = Printed::Json,
           .remember = {{"DUMP_ROOT", "/0/rootEntry/obj"}},
           .stdin_bytes = DUMP_BYTES},
          {.args = positional({"content", "show", "--json"}, {"{DUMP_ROOT}"}),
           .printed = Printed::Json,
           .same_values = {"/0/entries/*/name", "/0/entries/*/type", "/0/entries/*/size"},
           .remember = {{"SQL", "/0/entries/0/obj"}}},
          {.args = positional({"show"}, {"{SQL}"}), .printed = Printed::Bytes},
          {.args = positional({"content", "show", "--json"}, {"{SQL}"}), .exit = 1},
          {.args = positional({"show"}, {std::string(UNKNOWN_ID)}), .exit = 1}}},
    };
}

std::vector<Case> maintenance_cases() {
    // Changes who may run maintenance, for this repository and so for the steps after it.
    auto set_owner = [](const std::string& owner) {
        return Step{.args = {"maintenance", "set", "--owner=" + owner, "--no-progress"}};
    };
    // Used twice, before the owner is changed and after it is set back to {OWNER}. The run in
    // between uses the same command but expects a refusal, so it is written out separately.
    const Step full_run{.args = {"maintenance", "run", "--full", "--no-progress"},
                        .needs = {"Running full maintenance...", "Finished full maintenance."}};
    return {
        {"FullRunAndOwner",
         BOTH,
         {created_repository(),
          snapshot_of({"{SOURCE}/tree"}, "FOLDER"),
          {.args = delete_args("{FOLDER}")},
          full_run,
          set_owner("someone@elsewhere"),
          {.args = {"maintenance", "run", "--full", "--no-progress"},
           .exit = 1,
           .needs = {"maintenance must be run by designated user: someone@elsewhere"}},
          set_owner("{OWNER}"),
          full_run}},
        // A customer vault's maintenance runs when this schedule has the full cycle due; a new repository's never ran.
        {"ScheduleOfANewRepository",
         BOTH,
         {created_repository(),
          {.args = {"maintenance", "info", "--json"},
           .printed = Printed::Json,
           .same_values = {"/0/owner", "/0/full/enabled", "/0/schedule/nextFullMaintenance"}}}},
    };
}

// Keeps the cases that name this storage, in their order. ArchiveModes names the folder storage
// alone, so it does not appear among the S3 tests.
std::vector<std::tuple<Storage, Case>> with_storages(const std::vector<Case>& cases, Storage storage) {
    std::vector<std::tuple<Storage, Case>> params;
    for (const Case& test_case : cases) {
        if (std::ranges::find(test_case.storages, storage) != test_case.storages.end()) {
            params.emplace_back(storage, test_case);
        }
    }
    return params;
}

// GoogleTest accepts only letters, digits and underscores here, and names must be unique within a
// suite. The storage need not be part of the name, as it is the instantiation's prefix:
// S3/SnapshotConformance.SameAsKopia/Delete.
std::string case_name(const ::testing::TestParamInfo<std::tuple<Storage, Case>>& info) {
    return std::get<1>(info.param).name;
}

// Suite names the class the macro declares, which no parentheses may enclose.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define CONFORMANCE_SUITE(Suite, cases)                                                                                \
    class Suite : public Conformance {};                                                                               \
    TEST_P(Suite, SameAsKopia) {                                                                                       \
        run_case();                                                                                                    \
    }                                                                                                                  \
    INSTANTIATE_TEST_SUITE_P(Filesystem, Suite, ::testing::ValuesIn(with_storages(cases(), Storage::Filesystem)),      \
                             case_name);                                                                               \
    INSTANTIATE_TEST_SUITE_P(S3, Suite, ::testing::ValuesIn(with_storages(cases(), Storage::S3)), case_name)
// NOLINTEND(bugprone-macro-parentheses)

CONFORMANCE_SUITE(RepositoryConformance, repository_cases);
// Five cases on two storages make ten tests.
CONFORMANCE_SUITE(SnapshotConformance, snapshot_cases);
// Three tests: the folder case on both storages and the archive case on one.
CONFORMANCE_SUITE(RestoreConformance, restore_cases);
// One long case on both storages, because its steps pass object ids along and cannot be split.
CONFORMANCE_SUITE(ObjectConformance, object_cases);
// Changing the owner touches the case's own repository alone, so the schedule case still sees the
// owner a new repository gets.
CONFORMANCE_SUITE(MaintenanceConformance, maintenance_cases);

} // namespace
} // namespace hoardline::conformance
