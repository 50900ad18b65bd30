// Serves the names netcheck's DNS cases look up: tavix_dns_responder_main PORT
// Prints "ready" once it listens on 127.0.0.1:PORT, then runs until killed.
#include "DnsResponder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using tavix_test::DnsResponder;

int main(int argc, char** argv)
{
    // Port 53 is the standard DNS port; binding it usually takes extra privileges, so an
    // unprivileged run passes a higher one.
    const int port = argc > 1 ? std::atoi(argv[1]) : 53;
    auto answer = [](std::vector<DnsResponder::Record> r) {
        DnsResponder::Entry e;
        e.records = std::move(r);
        return e;
    };
    DnsResponder server;
    server.Add("dns.google", 1, answer({DnsResponder::A("8.8.8.8"), DnsResponder::A("8.8.4.4")}));
    server.Add("8.8.8.8.in-addr.arpa", 12, answer({DnsResponder::PTR("dns.google")}));
    server.Add("gmail.com", 15,
               answer({DnsResponder::MX(5, "gmail-smtp-in.l.google.com"),
                       DnsResponder::MX(10, "alt1.gmail-smtp-in.l.google.com")}));
    // The table matches the exact query type: a CNAME query (5) for this name is answered, an A
    // query (1) gets NXDOMAIN.
    server.Add("www.github.com", 5, answer({DnsResponder::CNAME("github.com")}));
    if (!server.Start("127.0.0.1", static_cast<std::uint16_t>(port))) {
        std::perror("responder");
        return 1;
    }
    std::printf("ready\n");
    // Stdout into a pipe is fully buffered and the process now waits, so without the flush a
    // reader would not see the line.
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
