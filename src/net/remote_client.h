// The main thread's handle on a remote game server: a "remote-client" thread runs the WebSocket
// session on its own single-threaded I/O context; the main thread only queues messages for it
// and takes the server's decoded commands, never waiting on the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "assets/cache_entry.h"
#include "audio/commands.h"
#include "gfx/commands.h"
#include "gfx/events.h"
#include "util/result.h"

namespace zv::net {

struct RemoteGfx {
  gfx::GfxCommand command;
  uint32_t request_id = 0;
  bool expects_reply = false;
};
struct RemoteAudio {
  audio::AudioCommand command;
  uint32_t request_id = 0;
  bool expects_reply = false;
};
// A text message of the server, passed on unparsed (the room messages).
struct RemoteControl {
  std::string text;
};
// The server connection has ended; delivered once, as the last message.
struct RemoteDisconnected {};

using RemoteMessage = std::variant<RemoteGfx, RemoteAudio, RemoteControl, RemoteDisconnected>;

// One binary message of the server as an engine command: frames of kind 1 and 2 whose payload
// decodes into a command; nothing for anything else.
std::optional<RemoteMessage> decode_remote_message(const uint8_t* data, size_t size);

// The ready message: {"cache_manifest","cart_game_id","cart_version","type":"ready"}, keys
// sorted, absent members null, written compactly.
std::string ready_message_json(const std::optional<assets::CacheManifest>& index,
                               const std::optional<std::string>& game_id,
                               const std::optional<std::string>& version);

inline constexpr uint64_t kRemoteReadLimit = 128ull * 1024 * 1024;
// Messages for the server wait in a queue while the network is busy. A server that lets this many
// (or this many bytes) pile up, or that has not taken in the message being sent for this long when
// another one comes, has stopped reading: the session ends.
inline constexpr size_t kRemoteQueuedMessages = 100'000;
inline constexpr size_t kRemoteQueuedBytes = 64u * 1024 * 1024;
inline constexpr std::chrono::milliseconds kRemoteWriteStall{30'000};
// After the server's close message (or the player's own) the connection is held open at most this
// long for the other side to finish the closing handshake.
inline constexpr std::chrono::milliseconds kRemoteCloseLinger{2000};
// What the server has sent and the main thread has not yet taken is bounded: once this many
// messages (or bytes, counted as received on the wire) wait, the client stops reading from the
// connection until the main thread has taken half of them. A busy server is then held back by the
// connection itself rather than buffered here. (The bytes bound can be passed by the one message
// that fills it, itself at most the read limit.)
inline constexpr size_t kRemoteReceivedMessages = 4096;
inline constexpr size_t kRemoteReceivedBytes = 16u * 1024 * 1024;

// Why a token is not sent to the server named (the token rides in the opening request, which a
// ws:// connection carries readably).
inline constexpr std::string_view kTokenNeedsLoopback =
    "the token would be sent unencrypted over ws:// to another computer, so it was not sent (--token is "
    "accepted only for a server on this computer)";

struct RemoteClientOptions {
  // Connecting and the opening handshake together; a server that stays silent fails after it.
  std::chrono::milliseconds connect_deadline = std::chrono::seconds(30);
  // The largest server message; a larger one ends the session like a read error.
  uint64_t read_limit = kRemoteReadLimit;
  size_t queued_messages = kRemoteQueuedMessages;
  size_t queued_bytes = kRemoteQueuedBytes;
  std::chrono::milliseconds write_stall = kRemoteWriteStall;
  // How long closing waits for the server to end the connection.
  std::chrono::milliseconds close_linger = kRemoteCloseLinger;
  size_t received_messages = kRemoteReceivedMessages;
  size_t received_bytes = kRemoteReceivedBytes;
  // Asked every few milliseconds while connecting: true gives the connection up, and connect then
  // fails with kConnectCancelled.
  std::function<bool()> cancelled;
  std::ostream* log = &std::cerr;  // written from the client thread
};

inline constexpr std::string_view kConnectCancelled = "Connecting was cancelled";

class RemoteClient {
 public:
  struct Shared;

  // Starts the client thread and waits until the session has connected or failed. The printed
  // URL never shows the token. With a token the connection must lead to this computer (a loopback
  // address): elsewhere connect fails with kTokenNeedsLoopback before the opening request is sent.
  static Result<std::unique_ptr<RemoteClient>> connect(const std::string& url,
                                                       const std::optional<std::string>& token,
                                                       const std::optional<std::string>& name,
                                                       RemoteClientOptions options = {});

  // Closes the connection (the close message is sent once everything queued before has gone
  // out) and waits up to `limit` for the client thread to finish; a thread still busy then is
  // left to end by itself.
  void shutdown(std::chrono::milliseconds limit);
  // Shuts down with a limit of 2 seconds.
  ~RemoteClient();
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  void send_ready(std::optional<assets::CacheManifest> index, std::optional<std::string> game_id,
                  std::optional<std::string> version);
  void send_event(const gfx::GfxEvent& event);
  void send_response(const gfx::GfxEvent& event, uint32_t request_id);
  void send_audio_response(const audio::AudioEvent& event, uint32_t request_id);
  // Queues one encoded frame as a binary message, or one text message.
  void send_binary(std::vector<uint8_t> bytes);
  void send_text(std::string text);

  // The next server message, or nothing when none is waiting. Never blocks. Taking messages lets
  // the client read on once it has stopped at the bound of what may wait.
  std::optional<RemoteMessage> try_recv();
  // How many server messages wait to be taken.
  size_t waiting_messages() const;

  RemoteClient(std::shared_ptr<Shared> shared, std::thread thread);

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace zv::net
