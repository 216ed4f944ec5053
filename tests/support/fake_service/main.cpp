// fake_service: serves the fake REST API until SIGTERM or SIGINT.
// Prints "http://127.0.0.1:PORT" as its first line on standard output.

#include "fake_service/fake_service.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Goes to standard output for --help and to standard error after a rejected argument, so a caller
// reading the first line of standard output does not mistake an error for the address.
constexpr const char* USAGE = "usage: fake_service [--account EMAIL:PASSWORD]... [--workspace EMAIL:LABEL]...\n"
                              "                    [--locked-account EMAIL:PASSWORD]...\n"
                              "                    [--setup-token-file PATH] [--s3-endpoint http://HOST:PORT]\n"
                              "  --workspace: a further organization workspace of an account\n"
                              "  --locked-account: an account whose vault key its password does not open (kept in\n"
                              "  the earlier form under a password it no longer has), so that it signs in locked\n"
                              "  --setup-token-file: gives the first account an organization workspace with an\n"
                              "  installation and writes a one-time setup token for it to PATH\n"
                              "  --s3-endpoint: repository sessions point at this S3 server instead of the\n"
                              "  stand-in's bucket folders\n";

// Also carries the --workspace pairs, where the password field holds the workspace label.
struct Credentials {
    std::string email;
    std::string password;
};

// Split at the first colon: passwords may hold colons, e-mails do not.
bool parse_account(const std::string& value, std::vector<Credentials>& accounts) {
    auto colon = value.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    accounts.push_back(Credentials{value.substr(0, colon), value.substr(colon + 1)});
    return true;
}

// An organization workspace of an account given by --account.
bool parse_workspace(const std::string& value, std::vector<Credentials>& workspaces) {
    // The same split serves here, so the label ends up in the password field and may itself hold
    // colons.
    return parse_account(value, workspaces);
}

// The token goes to a file only its owner reads, never to the standard output the caller logs.
bool write_private_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // A short write counts as a failure, since a cut-off token would be useless to the reader.
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The close stands first in the condition so that the descriptor is released even when the
    // write failed; an error reported by close also fails the call.
    return close(fd) == 0 && written;
}

// Each step needs the id the one before it returned: workspace, then installation, then token. The
// first failure ends the chain with false, and the file is not opened unless there is a token to
// write.
bool issue_organization_token(hoardline::fake::FakeService& service, const std::string& email,
                              const std::string& path) {
    auto workspace =
        service.add_workspace(email, hoardline::fake::WorkspaceSeed{.label = "Acme", .organization_id = "org-1"});
    if (!workspace) {
        return false;
    }
    // The quota is 2^40 = 1,099,511,627,776 bytes. The ULL suffix matters: shifting a 32-bit int
    // by 40 would be undefined.
    auto installation = service.add_organization_installation(hoardline::fake::OrganizationInstallationSeed{
        .email = email, .service_id = *workspace, .quota_bytes = 1ULL << 40});
    if (!installation) {
        return false;
    }
    auto token = service.issue_setup_token(*installation);
    return token && write_private_file(path, *token);
}

} // namespace

// Exit status 2 stands for a bad argument or a workspace without its account, 1 for a failed start
// or setup token, and 0 for --help or a stop by signal.
int main(int argc, char** argv) {
    std::vector<Credentials> accounts;
    std::vector<Credentials> locked_accounts;
    std::vector<Credentials> workspaces; // email and label
    std::string setup_token_file;
    hoardline::fake::FakeServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // Stays false for an unknown option and for one whose value is missing at the end of the
        // line, so both reach the error below along with values that do not parse.
        bool ok = false;
        if (argument == "--account" && i + 1 < argc) {
            ok = parse_account(argv[++i], accounts);
        } else if (argument == "--setup-token-file" && i + 1 < argc) {
            setup_token_file = argv[++i];
            // An empty path is refused because an empty setup_token_file means further down that
            // the option was not given.
            ok = !setup_token_file.empty();
        } else if (argument.starts_with("--account=")) {
            ok = parse_account(argument.substr(std::strlen("--account=")), accounts);
        } else if (argument == "--s3-endpoint" && i + 1 < argc) {
            options.storage_endpoint = argv[++i];
            ok = options.storage_endpoint.starts_with("http://") || options.storage_endpoint.starts_with("https://");
        } else if (argument == "--workspace" && i + 1 < argc) {
            ok = parse_workspace(argv[++i], workspaces);
        } else if (argument == "--locked-account" && i + 1 < argc) {
            ok = parse_account(argv[++i], locked_accounts);
        }
        if (!ok) {
            // Names the option rather than its value: argument was copied before ++i stepped on to
            // the value.
            std::fprintf(stderr, "fake_service: bad argument: %s\n%s", argument.c_str(), USAGE);
            return 2;
        }
    }

    // Blocked before any thread starts, so that every thread inherits the mask and sigwait gets them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    hoardline::fake::FakeService service(std::move(options));
    // Copied before the loop below moves the e-mails out of accounts. Locked accounts do not count
    // as the first account.
    std::string first_email = accounts.empty() ? std::string() : accounts.front().email;
    for (auto& account : accounts) {
        service.seed_account(std::move(account.email), std::move(account.password));
    }
    for (auto& account : locked_accounts) {
        service.seed_account(hoardline::fake::AccountSeed{.email = std::move(account.email),
                                                          .password = std::move(account.password),
                                                          .encrypted_master_key = "key-kept-under-a-former-password"});
    }
    // Runs after both kinds of account are seeded, so --workspace may come before its --account on
    // the command line.
    for (auto& workspace : workspaces) {
        if (!service.add_workspace(workspace.email, hoardline::fake::WorkspaceSeed{.label = workspace.password})) {
            std::fprintf(stderr, "fake_service: no account %s for its workspace\n", workspace.email.c_str());
            return 2;
        }
    }
    if (auto started = service.start(); !started) {
        std::fprintf(stderr, "fake_service: %s\n", started.error().c_str());
        return 1;
    }
    // Without an --account there is nobody to own the installation, so asking for a token file
    // then is an error.
    if (!setup_token_file.empty() &&
        (first_email.empty() || !issue_organization_token(service, first_email, setup_token_file))) {
        std::fprintf(stderr, "fake_service: could not issue a setup token for the first account\n");
        return 1;
    }
    // Comes after seeding, start and token file, so a caller that has read this line can connect
    // and find the token in place.
    std::printf("%s\n", service.base_url().c_str());
    // Standard output is fully buffered when it is a pipe; without the flush the caller would wait
    // for the address while this process sits in sigwait.
    std::fflush(stdout);

    int received = 0;
    // Both signals are blocked, so one that arrived during the setup is still pending and ends
    // this wait at once.
    sigwait(&stop_signals, &received);
    service.stop();
    return 0;
}
