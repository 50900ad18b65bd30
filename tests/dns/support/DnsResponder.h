// A small authoritative DNS responder over UDP for tests: answers from a table
// keyed by (name, query type), can refuse, stay silent, delay or send garbage.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavix_test {

class DnsResponder {
public:
    struct Record {
        std::uint16_t type = 1;
        std::string rdata; // wire form
        std::string owner; // empty: the question's name
    };
    enum class Mode { Answer, NxDomain, Refused, Silent, Malformed };
    struct Entry {
        Mode mode = Mode::Answer;
        std::vector<Record> records; // empty with Answer: NOERROR without answers
        int delayMs = 0;
    };

    static Record A(const std::string& ip);
    static Record AAAA(const std::string& ip);
    static Record MX(std::uint16_t preference, const std::string& host);
    static Record TXT(const std::vector<std::string>& strings);
    static Record SRV(std::uint16_t priority, std::uint16_t weight, std::uint16_t port, const std::string& target);
    static Record NS(const std::string& host);
    static Record CNAME(const std::string& target, const std::string& owner = {});
    static Record PTR(const std::string& host);
    static Record SOA(const std::string& mname, const std::string& rname, std::uint32_t serial, std::uint32_t refresh,
                      std::uint32_t retry, std::uint32_t expire, std::uint32_t minimum);

    DnsResponder() = default;
    ~DnsResponder() { Stop(); }
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    // Query type numbers: A 1, NS 2, CNAME 5, SOA 6, PTR 12, MX 15, TXT 16, AAAA 28, SRV 33.
    void Add(const std::string& name, std::uint16_t qtype, Entry entry);
    // Names not in the table get NXDOMAIN.
    bool Start(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    void Stop();
    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:port", the form the library's server list takes.
    std::string ServerText() const;
    int QueriesReceived() const { return queries_.load(); }
    // The thread that answers, once started (benchmarks place it).
    std::thread::native_handle_type AnsweringThread() { return thread_.native_handle(); }

private:
    void Loop();
    std::string Answer(const std::string& query);

    std::mutex mutex_;
    std::map<std::pair<std::string, std::uint16_t>, Entry> table_;
    std::string address_;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> queries_{0};
    std::thread thread_;
};

} // namespace tavix_test
