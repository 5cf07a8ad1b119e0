// The tests' PostgreSQL server: initdb, then the postmaster as a child process.
#include "tests/support/postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/unprivileged_user.h"

namespace pgtest {
namespace {

namespace fs = std::filesystem;

// How long the server may take to start or stop before the tests give up on it.
constexpr auto kServerDeadline = std::chrono::seconds(60);

// The bin directory of the newest PostgreSQL installed the Debian way.
std::string BinDir() {
  std::string best;
  int best_version = -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string version = entry.path().filename().string();
    const int number = std::atoi(version.c_str());
    if (number > best_version && fs::exists(entry.path() / "bin" / "postgres")) {
      best_version = number;
      best = (entry.path() / "bin").string();
    }
  }
  return best;
}

// Start `argv` as the server's user (uid/gid, when we are root), its output into `log`; with
// `tied`, the child gets SIGQUIT when this thread ends. The child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, uid_t uid, gid_t gid,
            bool tied) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
    _exit(126);
  }
  // After the change of user, which clears the parent-death signal.
  if (tied && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) _exit(125);
  execv(args[0], args.data());
  _exit(127);
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ConnectionDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};

}  // namespace

Server& Server::Shared(Durability durability) {
  static Server server(durability);
  return server;
}

Server::Server(Durability durability) : durability_(durability), owner_(getpid()) {
  if (!Init()) pid_ = -1;
}

bool Server::Init() {
  if (geteuid() == 0 && !unprivileged::FindOrMakeTestUser(uid_, gid_, error_)) {
    error_ = "cannot make the test user: " + error_;
    return false;
  } else if (geteuid() != 0) {
    uid_ = geteuid();
    gid_ = getegid();
  }
  const std::string bin = BinDir();
  if (bin.empty()) {
    error_ = "no PostgreSQL server in /usr/lib/postgresql (scripts/install-deps installs it)";
    return false;
  }
  try {
    dir_ = scratch::MakeDir("/tmp/tavrin-pg-");
  } catch (const std::exception& e) {
    error_ = e.what();
    return false;
  }
  if (chown(dir_.c_str(), uid_, gid_) != 0) {
    error_ = "cannot give " + dir_ + " to the test user: " + std::strerror(errno);
    return false;
  }
  const std::string log = dir_ + "/initdb.log";
  const int status = WaitFor(Spawn({bin + "/initdb", "-D", dir_ + "/data", "-U", "postgres", "-A",
                                    "trust", "-E", "UTF8", "--locale=C", "-N"},
                                   log, uid_, gid_, false));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error_ = "initdb failed:\n" + FileText(log);
    return false;
  }
  // The password role first: the first line that matches decides.
  std::ofstream hba(dir_ + "/data/pg_hba.conf", std::ios::trunc);
  hba << "local all " << kPasswordRole << " scram-sha-256\nlocal all all trust\n";
  hba.close();
  return Start();
}

bool Server::Start() {
  if (pid_ > 0) return true;
  const std::string bin = BinDir();
  const std::string log = dir_ + "/server.log";
  // Connections for fifty nodes at once and whatever else a test holds.
  std::vector<std::string> argv = {
      bin + "/postgres",   "-D", dir_ + "/data",       "-k", dir_, "-c",
      "listen_addresses=", "-c", "max_connections=200"};
  if (durability_ == Durability::None) {
    for (const char* setting :
         {"fsync=off", "synchronous_commit=off", "full_page_writes=off", "shared_buffers=32MB"}) {
      argv.insert(argv.end(), {"-c", setting});
    }
  }
  pid_ = Spawn(argv, log, uid_, gid_, true);
  if (pid_ < 0) {
    error_ = std::string("cannot start postgres: ") + std::strerror(errno);
    return false;
  }
  const std::string conninfo = "host=" + dir_ + " dbname=postgres user=postgres";
  const auto deadline = std::chrono::steady_clock::now() + kServerDeadline;
  while (PQping(conninfo.c_str()) != PQPING_OK) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        WaitFor(pid_);
      }
      pid_ = -1;
      error_ = "the PostgreSQL server did not start:\n" + FileText(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Server::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGINT);  // a fast shutdown: sessions ended, then the server
  WaitFor(pid_);
  pid_ = -1;
}

Server::~Server() {
  if (getpid() != owner_) return;
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::string Server::Uri(std::string_view database, std::string_view user) const {
  return "postgresql://" + std::string(user) + "@/" + std::string(database) + "?host=" + dir_;
}

std::string Server::UniqueName(std::string_view prefix) {
  return std::string(prefix) + "_" + std::to_string(++names_);
}

std::string Server::NewDatabase() {
  const std::string name = UniqueName("tavrin");
  return Execute("postgres", "CREATE DATABASE " + name + " ENCODING 'UTF8' TEMPLATE template0")
             ? name
             : "";
}

namespace {

// `sql` run as the superuser; the result of its last statement, or null with `error`.
std::unique_ptr<PGresult, ResultDeleter> Run(const std::string& uri, std::string_view sql,
                                             std::string& error) {
  std::unique_ptr<PGconn, ConnectionDeleter> conn(PQconnectdb(uri.c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    error = PQerrorMessage(conn.get());
    return nullptr;
  }
  std::unique_ptr<PGresult, ResultDeleter> result(PQexec(conn.get(), std::string(sql).c_str()));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    error = std::string(sql) + ": " + PQerrorMessage(conn.get());
    return nullptr;
  }
  return result;
}

}  // namespace

bool Server::Execute(std::string_view database, std::string_view sql) {
  return Run(Uri(database), sql, error_) != nullptr;
}

std::string Server::Query(std::string_view database, std::string_view sql) {
  const auto result = Run(Uri(database), sql, error_);
  if (result == nullptr || PQntuples(result.get()) == 0) return "";
  return PQgetvalue(result.get(), 0, 0);
}

std::string Server::PasswordRole() {
  const std::string password = "seCret-4-tests";
  if (!password_role_made_) {
    password_role_made_ = Execute("postgres", std::string("CREATE ROLE ") + kPasswordRole +
                                                  " LOGIN PASSWORD '" + password + "'");
  }
  return password;
}

SilentListener::SilentListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(fd_, 8) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = std::to_string(ntohs(address.sin_port));
  }
}

SilentListener::~SilentListener() {
  close(fd_);
}

}  // namespace pgtest
