// Bodies through files beside libcurl and the curl program (bench/run_file.sh): a download of a
// large file from nginx into a file, plain and over TLS, and an upload of a large file with PUT
// to a local peer that reads it and answers with its SHA-256. Every timing is a process of its
// own (fork); each figure is the median of its rounds and each ratio the median of the rounds'
// own ratios, the sides taking turns at going first. Every body is checked by its SHA-256 after
// its timing: each download's file against big.bin's, each upload's digest as the peer saw it
// against up.bin's. Between timings, outside them, the download is removed and the file system
// synced, so that no side pays for writing back the one before's bytes. Beside the download it
// prints the library's peak resident memory beyond what the process held before the call.
//
//   file_bench PORT TLS_PORT CA_FILE WORK_DIR ROUNDS
//
// PORT and TLS_PORT are nginx's (it serves big.bin, in WORK_DIR/site); WORK_DIR takes the
// downloads and holds up.bin, the upload's data.
#include "host_string.h"
#include "quorvel/quorvel.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr double mib = 1024.0 * 1024.0;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "file_bench: %s\n", what.c_str());
    std::exit(2);
}

// A /proc/self/status figure in bytes (VmRSS, VmHWM).
double status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atof(line.c_str() + prefix.size()) * 1024.0;
    }
    return 0;
}

struct timing {
    double seconds = 0;
    double bytes = 0;
    double extra_peak = 0; // peak resident bytes beyond those before the transfer
};

// Runs `work` (which returns the bytes it moved) in a child process, timed there.
timing in_child(const std::function<double()>& work) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        fail("pipe");
    const pid_t child = fork();
    if (child < 0)
        fail("fork");
    if (child == 0) {
        close(pipe_ends[0]);
        const double before = status_bytes("VmRSS");
        const auto start = clock_type::now();
        timing t;
        t.bytes = work();
        t.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        t.extra_peak = status_bytes("VmHWM") - before;
        if (write(pipe_ends[1], &t, sizeof t) != static_cast<ssize_t>(sizeof t))
            _exit(3);
        _exit(0);
    }
    close(pipe_ends[1]);
    timing t;
    const bool got = read(pipe_ends[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("a timing process failed");
    return t;
}

double file_size(const std::string& name) {
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    return static_cast<double>(in.tellg());
}

// SHA-256 of bytes fed in pieces, in lowercase hex.
class sha256 {
public:
    sha256()
        : context_(EVP_MD_CTX_new()) {
        if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1)
            fail("SHA-256 could not start");
    }
    ~sha256() { EVP_MD_CTX_free(context_); }
    sha256(const sha256&) = delete;
    sha256& operator=(const sha256&) = delete;

    void add(const char* data, std::size_t size) {
        if (EVP_DigestUpdate(context_, data, size) != 1)
            fail("SHA-256 failed");
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(context_, digest, &size) != 1)
            fail("SHA-256 failed");
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < size; ++i) {
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 15];
        }
        return text;
    }

private:
    EVP_MD_CTX* context_;
};

std::string file_sha256(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in)
        fail("cannot read " + name);
    sha256 digest;
    std::vector<char> buffer(std::size_t(1) << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        digest.add(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return digest.hex();
}

std::string read_whole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double quorvel_request_file(const char* method, const std::string& url, const std::string& data,
                            const std::string& out) {
    host_string method_text(method), url_text(url.c_str()), fields(""), data_file(data.c_str());
    host_string headers(""), body_file(out.c_str());
    const int status =
        HttpRequestFile(&method_text, &url_text, &fields, &data_file, 0, &headers, &body_file);
    if (status != 200 && status != 201 && status != 204) {
        host_string message("");
        HttpLastError(&message);
        fail(std::string("HttpRequestFile: ") + std::to_string(status) + " " + message.text());
    }
    return data.empty() ? file_size(out) : file_size(data);
}

size_t write_to_file(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

size_t read_from_file(char* into, size_t size, size_t count, void* file) {
    return std::fread(into, size, count, static_cast<FILE*>(file));
}

double curl_download(const std::string& url, const std::string& ca, const std::string& out) {
    FILE* file = std::fopen(out.c_str(), "wb");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    const CURLcode done = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(file);
    if (done != CURLE_OK)
        fail(std::string("libcurl: ") + curl_easy_strerror(done));
    return file_size(out);
}

// The answer's body goes to the file `answer`, as HttpRequestFile's does.
double curl_upload(const std::string& url, const std::string& data, const std::string& answer) {
    FILE* answer_file = std::fopen(answer.c_str(), "wb");
    FILE* file = std::fopen(data.c_str(), "rb");
    const double size = file_size(data);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_from_file);
    curl_easy_setopt(curl, CURLOPT_READDATA, file);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer_file);
    const CURLcode done = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(file);
    std::fclose(answer_file);
    if (done != CURLE_OK)
        fail(std::string("libcurl: ") + curl_easy_strerror(done));
    return size;
}

double curl_program(const std::string& url, const std::string& ca, const std::string& out) {
    const std::string command =
        "curl -sS --fail --cacert '" + ca + "' -o '" + out + "' '" + url + "'";
    if (std::system(command.c_str()) != 0)
        fail("curl -o failed");
    return file_size(out);
}

// A peer for the upload: answers every request on its connection with 200 and the SHA-256 of
// the Content-Length bytes of its body once it has read them. A request that asks for
// `Expect: 100-continue` gets its 100 Continue first, as nginx and other servers send it (a
// client that waits for it would otherwise wait out its own timer). Runs in a process of its
// own until killed.
pid_t start_discarding_peer(int& port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("the discarding peer's socket");
    port = ntohs(address.sin_port);
    const pid_t child = fork();
    if (child != 0) {
        close(listener);
        return child;
    }
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        std::string head;
        for (;;) {
            std::size_t end = head.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string lower = head.substr(0, end);
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                const std::size_t at = lower.find("content-length:");
                unsigned long long left = at == std::string::npos
                                              ? 0
                                              : std::strtoull(lower.c_str() + at + 15, nullptr, 10);
                sha256 digest;
                const std::size_t already =
                    std::min<std::size_t>(head.size() - end - 4, static_cast<std::size_t>(left));
                digest.add(head.data() + end + 4, already);
                left -= already;
                if (lower.find("expect: 100-continue") != std::string::npos && left > 0) {
                    const char go_on[] = "HTTP/1.1 100 Continue\r\n\r\n";
                    if (send(connection, go_on, sizeof go_on - 1, MSG_NOSIGNAL) < 0)
                        break;
                }
                while (left > 0) {
                    const ssize_t got = recv(connection, buffer.data(),
                                             std::min<unsigned long long>(left, buffer.size()), 0);
                    if (got <= 0)
                        break;
                    digest.add(buffer.data(), static_cast<std::size_t>(got));
                    left -= static_cast<unsigned long long>(got);
                }
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + digest.hex();
                if (send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0)
                    break;
                head.clear();
                continue;
            }
            const ssize_t got = recv(connection, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            head.append(buffer.data(), static_cast<std::size_t>(got));
        }
        close(connection);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct side {
    const char* name;
    std::function<double()> work;
};

// What every timing of a figure moved: `file` (the download, or the upload's answer) must hold
// what hashes to `digest`, or its text must be `digest` when `holds_digest`.
struct body_check {
    std::string file;
    std::string digest;
    bool holds_digest;
};

// Whether some timing of the run moved a body that was not the one sent: the run then ends
// with a failing status once every figure is printed, each such timing named where it happened.
bool wrong_body = false;

// Whether the timing moved the body whole and unchanged; says what came when it did not.
bool check(const char* side_name, int round, const body_check& expected) {
    const std::string got =
        expected.holds_digest ? read_whole(expected.file) : file_sha256(expected.file);
    if (got == expected.digest)
        return true;
    std::printf("  WRONG BODY: %s, round %d, moved a body whose SHA-256 is %s, not %s (%lld "
                "bytes)\n",
                side_name, round + 1, got.c_str(), expected.digest.c_str(),
                static_cast<long long>(file_size(expected.file)));
    wrong_body = true;
    return false;
}

// Removes the file a timing wrote and writes back what the system still holds, so the next
// timing starts on a quiet disk.
void clear_after(const std::string& file) {
    ::unlink(file.c_str());
    ::sync();
}

// Runs every side once per round, in order in even rounds and in reverse in odd ones (so every
// pair of sides alternates which goes first), checks each body after its timing, and prints each
// side's median MiB/s, the median of the rounds' own ratios of the first side to it, and the
// library's median extra peak.
void figure(const std::string& title, const std::vector<side>& sides, const body_check& expected,
            int rounds) {
    std::vector<std::vector<double>> rates(sides.size());
    std::vector<double> peaks;
    std::vector<bool> side_wrong(sides.size(), false);
    std::printf("%s\n", title.c_str());
    clear_after(expected.file);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t s = round % 2 == 0 ? k : sides.size() - 1 - k;
            const timing t = in_child(sides[s].work);
            if (!check(sides[s].name, round, expected))
                side_wrong[s] = true;
            clear_after(expected.file);
            rates[s].push_back(t.bytes / mib / t.seconds);
            if (s == 0)
                peaks.push_back(t.extra_peak);
        }
    }
    // A figure of a side that moved a wrong body measures nothing.
    const auto verdict = [&](std::size_t s, bool met) {
        return side_wrong[0] || side_wrong[s] ? "NOT VALID (wrong body)" : met ? "met" : "NOT MET";
    };
    const double ours = median(rates[0]);
    std::printf("  %-34s %9.1f MiB/s\n", sides[0].name, ours);
    for (std::size_t s = 1; s < sides.size(); ++s) {
        std::vector<double> ratios;
        for (std::size_t round = 0; round < rates[s].size(); ++round)
            ratios.push_back(rates[0][round] / rates[s][round]);
        const double ratio = median(ratios);
        std::printf("  %-34s %9.1f MiB/s   quorvel %.2fx (target >= 1.00x) %s\n", sides[s].name,
                    median(rates[s]), ratio, verdict(s, ratio >= 1.0));
    }
    const double peak = median(peaks) / mib;
    std::printf("  quorvel peak resident memory beyond its baseline: %.1f MiB (target <= 16) %s\n",
                peak, peak <= 16.0 ? "met" : "NOT MET");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6)
        fail("usage: file_bench PORT TLS_PORT CA_FILE WORK_DIR ROUNDS");
    const std::string port = argv[1], tls_port = argv[2], ca = argv[3], work = argv[4];
    const int rounds = std::atoi(argv[5]);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string plain = "http://127.0.0.1:" + port + "/big.bin";
    const std::string secure = "https://127.0.0.1:" + tls_port + "/big.bin";
    const std::string out = work + "/download.bin";
    const body_check downloaded{out, file_sha256(work + "/site/big.bin"), false};
    const std::string size =
        std::to_string(static_cast<long long>(file_size(work + "/site/big.bin") / mib)) + " MiB";

    figure(size + " answer into a file, plain HTTP",
           {{"HttpRequestFile", [&] { return quorvel_request_file("GET", plain, "", out); }},
            {"libcurl, write callback to a FILE*", [&] { return curl_download(plain, ca, out); }},
            {"curl -o", [&] { return curl_program(plain, ca, out); }}},
           downloaded, rounds);
    figure(size + " answer into a file, HTTPS",
           {{"HttpRequestFile", [&] { return quorvel_request_file("GET", secure, "", out); }},
            {"libcurl, write callback to a FILE*", [&] { return curl_download(secure, ca, out); }},
            {"curl -o", [&] { return curl_program(secure, ca, out); }}},
           downloaded, rounds);

    int peer_port = 0;
    const pid_t peer = start_discarding_peer(peer_port);
    const std::string target = "http://127.0.0.1:" + std::to_string(peer_port) + "/sink";
    const std::string data = work + "/up.bin";
    const body_check uploaded{out, file_sha256(data), true};
    figure(
        size + " request body from a file, PUT to a peer that hashes it",
        {{"HttpRequestFile", [&] { return quorvel_request_file("PUT", target, data, out); }},
         {"libcurl, read callback from a FILE*", [&] { return curl_upload(target, data, out); }}},
        uploaded, rounds);
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);
    curl_global_cleanup();
    return wrong_body ? 1 : 0;
}
