// ostrel-updateserver: publishes a release folder and serves it to the
// managers' update pass.
//
//   ostrel-updateserver publish <folder> [--allow-unsigned]
//   ostrel-updateserver serve <folder> [--host 127.0.0.1] [--port 8080]
//                       [--product <id>] [--log <file>]
//
// "serve" prints "listening on <host>:<port>" once it accepts requests
// (port 0 lets the system choose) and one line per request.
#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>

#include "tools/updateserver/publish.h"
#include "tools/updateserver/release_service.h"

namespace {

constexpr char kDefaultProduct[] = "3AA7CF3D-59A0-4CAA-82F5-81B50D5793AC";
constexpr size_t kMaxRequestBody = 4u << 20;

int Usage() {
  std::fprintf(stderr,
               "usage: ostrel-updateserver publish <folder> [--allow-unsigned]\n"
               "       ostrel-updateserver serve <folder> [--host H] [--port N] [--product ID] [--log FILE]\n");
  return 2;
}

int Publish(const std::string& folder, bool allowUnsigned) {
  const updateserver::PublishResult result = updateserver::PublishFolder(folder, allowUnsigned);
  for (const std::string& line : result.lines) std::printf("%s\n", line.c_str());
  return result.ok ? 0 : 1;
}

int Serve(const updateserver::ReleaseConfig& config, const std::string& host, int port,
          const std::string& logPath) {
  std::ofstream logFile;
  if (!logPath.empty()) logFile.open(logPath, std::ios::app);
  std::mutex logLock;
  auto log = [&](const std::string& line) {
    std::lock_guard<std::mutex> hold(logLock);
    std::cout << line << std::endl;
    if (logFile) logFile << line << std::endl;
  };

  httplib::Server server;
  server.set_payload_max_length(kMaxRequestBody);
  server.Post("/update/u.php", [&](const httplib::Request& request, httplib::Response& response) {
    std::map<std::string, std::string> query;
    for (const auto& [name, value] : request.params) query.emplace(name, value);
    // The body's fields are read here, whatever the library made of them.
    const std::map<std::string, std::string> form = updateserver::ParseFormText(request.body);
    for (const auto& [name, value] : form) query.erase(name);
    const updateserver::ServiceResponse answer = updateserver::HandleUpdateRequest(config, query, form);
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType.c_str());
    log(request.remote_addr + " " + answer.log);
  });
  server.set_error_handler([&](const httplib::Request& request, httplib::Response& response) {
    if (response.body.empty()) {
      response.set_content("request refused (" + std::to_string(response.status) + ")\n",
                           "text/plain");
    }
    log(request.remote_addr + " refused (" + std::to_string(response.status) + "): " + request.method + " " +
        request.path);
  });
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    bound = -1;
  }
  if (bound <= 0) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  log("listening on " + host + ":" + std::to_string(bound));
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::string folder = argv[2];
  if (command == "publish") {
    bool allowUnsigned = false;
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--allow-unsigned") == 0) {
        allowUnsigned = true;
      } else {
        return Usage();
      }
    }
    return Publish(folder, allowUnsigned);
  }
  if (command != "serve") return Usage();
  updateserver::ReleaseConfig config;
  config.folder = folder;
  config.productId = kDefaultProduct;
  std::string host = "127.0.0.1", logPath;
  int port = 8080;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--host") {
      host = value;
    } else if (option == "--port") {
      port = std::atoi(value.c_str());
    } else if (option == "--product") {
      config.productId = value;
    } else if (option == "--log") {
      logPath = value;
    } else {
      return Usage();
    }
  }
  if ((argc - 3) % 2 != 0 || port < 0 || port > 65535) return Usage();
  return Serve(config, host, port, logPath);
}
