/*
 * Runs a private nginx process for as long as one object lives. The constructor prepares a
 * temporary folder and a certificate, start() picks a port, writes the configuration and launches
 * nginx, and the destructor stops the process before deleting the folder. Setup and launch
 * problems collect in one error string that start() checks first, so a test can construct, put
 * files and then look at a single result. The configuration, the connection probe and base_url()
 * all read the same port member, so the URL means something only after start() has returned true.
 */
#pragma once
// A real HTTP/2 server for tests and benchmarks: Debian's nginx on 127.0.0.1 with a
// certificate made at start, serving files from a temporary folder. Offers "h2" and
// "http/1.1" in TLS, so one server shows which protocol a client negotiates.

#include "tests/support/loopback.hpp"
#include "tests/support/test_certificates.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace qarvo::net::testing {

// Gives the first path this process may execute, or an empty string, which the server reads as
// nginx being absent.
inline std::string find_nginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

class H2Server {
 public:
  H2Server() {
    binary_ = find_nginx();
    // No folder exists yet at this return, so root_ stays empty; callers ask missing() before they
    // put files.
    if (binary_.empty()) {
      error_ = "nginx is not installed";
      return;
    }
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/qarvo-h2-XXXXXX";
    if (!::mkdtemp(folder)) {
      error_ = "no temporary folder";
      return;
    }
    // Set only after mkdtemp succeeds, so the destructor deletes nothing but a folder made here.
    root_ = folder;
    // nginx started as root may read its files as another user.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    std::filesystem::create_directories(root_ / "htdocs");
    std::filesystem::create_directories(root_ / "tmp");
    // The authority itself is dropped at the end of the constructor; its certificate text is kept
    // so that clients can be told to trust the leaf.
    qarvo::testing::TestCertificateAuthority ca;
    auto leaf = ca.issue();
    if (!ca.ok() || leaf.certificate_pem.empty()) {
      error_ = "cannot make a certificate: " + ca.error();
      return;
    }
    ca_pem_ = ca.certificate_pem();
    // Both files must be on disk before start(), because nginx loads them while reading its
    // configuration.
    write(root_ / "cert.pem", leaf.certificate_pem);
    write(root_ / "key.pem", leaf.private_key_pem);
  }

  ~H2Server() {
    // The pid is -1 before a launch and after launch() has reaped the child. Passing -1 to kill
    // would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  // Starts nginx once the files are in place; false with `error()` set on failure.
  bool start() {
    if (!error_.empty()) return false;
    // The port was free a moment ago, but another process may take it before nginx
    // binds it; nginx then gives up, and another free port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
      // nginx learns its port from the configuration, so each attempt needs a new port and a
      // rewritten file before launch().
      port_ = qarvo::testing::unused_loopback_port();
      write_config();
      switch (launch()) {
        case Launch::listening: return true;
        // Inside the switch, continue applies to the for loop and so moves on to the next attempt.
        case Launch::port_taken: continue;
        case Launch::failed: return false;
      }
    }
    error_ = "no free port for nginx";
    return false;
  }

  const std::string& error() const { return error_; }
  // Lets a test skip when nginx is absent but still fail when an installed nginx does not start.
  bool missing() const { return binary_.empty(); }
  const std::string& ca_pem() const { return ca_pem_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  void put_file(const std::string& name, const std::string& bytes) { write(root_ / "htdocs" / name, bytes); }

 private:
  // Only port_taken is worth another attempt; failed means launch() has already set the error
  // text.
  enum class Launch { listening, port_taken, failed };

  // Turning off daemon and master mode keeps nginx in the one process that fork() created, so its
  // pid file and waitpid() speak of the same pid. The temp paths stay inside the folder and vanish
  // with it. The high keepalive_requests keeps nginx from closing a busy connection in the middle
  // of a long run.
  void write_config() {
    const std::string r = root_.string();
    write(root_ / "nginx.conf", "daemon off; master_process off; pid " + r + "/nginx.pid; error_log " + r +
                                    "/error.log;\n"
                                    "events {}\n"
                                    "http {\n"
                                    "  access_log off;\n"
                                    "  client_body_temp_path " +
                                    r + "/tmp; proxy_temp_path " + r + "/tmp; fastcgi_temp_path " + r +
                                    "/tmp;\n"
                                    "  uwsgi_temp_path " +
                                    r + "/tmp; scgi_temp_path " + r +
                                    "/tmp;\n"
                                    "  gzip on; gzip_types text/plain; gzip_min_length 1;\n"
                                    "  server {\n"
                                    "    listen 127.0.0.1:" +
                                    std::to_string(port_) +
                                    " ssl http2;\n"
                                    "    ssl_certificate " +
                                    r + "/cert.pem; ssl_certificate_key " + r +
                                    "/key.pem;\n"
                                    "    root " +
                                    r +
                                    "/htdocs;\n"
                                    "    keepalive_requests 100000;\n"
                                    "  }\n"
                                    "}\n");
  }

  // Forks nginx, then checks every 20 ms whether it has exited or is ready, for up to 30 seconds.
  Launch launch() {
    const std::string conf = (root_ / "nginx.conf").string();
    const std::string prefix = root_.string();
    const std::string log = prefix + "/error.log";
    std::error_code ec;
    // Leftovers of an earlier attempt would mislead this one: an old log may still hold the
    // address error that is searched for below.
    std::filesystem::remove(root_ / "nginx.pid", ec);
    std::filesystem::remove(log, ec);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The path strings were built before the fork, so the child makes only plain system calls
      // before exec, which matters if the parent has other threads.
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execl(binary_.c_str(), binary_.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(), "-e", log.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // nginx writes its pid file only once its listening socket is open, so a connection
    // made after that reaches nginx and not whoever else might hold the port.
    const std::string own_pid = std::to_string(pid_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // With WNOHANG the result is 0 while nginx still runs, and its pid once it has exited.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped and its pid may be reused, so the destructor must not signal it.
        pid_ = -1;
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("Address already in use") != std::string::npos) return Launch::port_taken;
        error_ = "nginx exited at start";
        return Launch::failed;
      }
      std::ifstream pid_file(root_ / "nginx.pid");
      std::string written;
      // A missing or half-written pid file fails the comparison and is simply read again on the
      // next round.
      if (pid_file >> written && written == own_pid && can_connect()) return Launch::listening;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The pid stays set here, so the destructor still stops the process that never became ready.
    error_ = "nginx did not start listening";
    return Launch::failed;
  }

  // Replaces what the file held; the stream closes on return, so nginx started afterwards reads
  // the flushed bytes.
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  // Probes with a bare TCP connection and closes it at once; TLS is not tried here.
  bool can_connect() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  std::string binary_;
  std::string error_;
  std::filesystem::path root_;
  std::string ca_pem_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qarvo::net::testing
