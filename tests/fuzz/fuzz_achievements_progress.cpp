// The achievements client's progress record, as a save state brings it: any bytes are restored or
// refused. A refusal changes nothing the client holds; what is restored serialises again. Each
// input is also tried with its checksum made right, so that changed bytes reach the runtime's own
// part of the record instead of stopping at the checksum.
#include "fuzz_target.h"

#include "wexlo/rc_client/rc_client.h"
#include "common/Fnv1a.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A game with an achievement of each kind the record keeps: one that unlocks, one measured, one
// that primes, and a leaderboard.
const char* const kGameData =
    R"({"Success":true,"PatchData":{"ID":7,"Title":"Fuzz","ConsoleID":21,"ImageIcon":"/Images/1.png",
"RichPresencePatch":"Display:\nPlaying @Num(0xH0020)\n","Achievements":[
{"ID":11,"Title":"A","Description":"d","MemAddr":"0xH0000=1","Points":5,"Author":"a","Modified":1,"Created":1,"BadgeName":"1","Flags":3},
{"ID":12,"Title":"B","Description":"d","MemAddr":"M:0xH0003=5","Points":5,"Author":"a","Modified":1,"Created":1,"BadgeName":"2","Flags":3},
{"ID":13,"Title":"C","Description":"d","MemAddr":"0xH0001=1_T:0xH0002=1","Points":5,"Author":"a","Modified":1,"Created":1,"BadgeName":"3","Flags":3}],
"Leaderboards":[{"ID":21,"Title":"L","Description":"d","Mem":"STA:0xH0010=1::CAN:0xH0010=2::SUB:0xH0010=3::VAL:0xH0011","Format":"SCORE","LowerIsBetter":false,"Hidden":false}]}})";

uint8_t g_memory[64];

uint32_t ReadMemory(uint32_t address, uint8_t* buffer, uint32_t num_bytes, rc_client_t*)
{
    if (static_cast<uint64_t>(address) + num_bytes > sizeof(g_memory))
        return 0;
    std::memcpy(buffer, g_memory + address, num_bytes);
    return num_bytes;
}

// Answers at once, as a service that knows this one game.
void ServerCall(const rc_api_request_t* request, rc_client_server_callback_t callback, void* callback_data,
                rc_client_t*)
{
    const std::string post = request->post_data ? request->post_data : "";
    std::string body = R"({"Success":true})";
    if (post.rfind("r=login", 0) == 0)
        body = R"({"Success":true,"User":"u","Token":"t","Score":1,"Messages":0,"DisplayName":"u"})";
    else if (post.rfind("r=gameid", 0) == 0)
        body = R"({"Success":true,"GameID":7})";
    else if (post.rfind("r=patch", 0) == 0)
        body = kGameData;
    else if (post.rfind("r=unlocks", 0) == 0)
        body = R"({"Success":true,"UserUnlocks":[]})";
    rc_client_server_response_t response{body.c_str(), body.size(), 200};
    callback(&response, callback_data);
}

rc_client_t* LoadedClient()
{
    rc_client_t* client = rc_client_create(ReadMemory, ServerCall);
    rc_client_set_hardcore_enabled(client, 1); // leaderboards run in hardcore only
    rc_client_begin_login_with_token(client, "u", "t", nullptr, nullptr);
    rc_client_begin_load_game(client, "0123456789abcdef0123456789abcdef", nullptr, nullptr);
    if (!rc_client_get_game_info(client))
        quorel::fuzz::broken("achievements progress: the fuzz game did not load");
    // Some progress of every kind: an unlock, a measured value, a primed challenge, a started
    // leaderboard.
    std::memset(g_memory, 0, sizeof(g_memory));
    rc_client_do_frame(client);
    g_memory[0] = 1;
    g_memory[3] = 2;
    g_memory[1] = 1;
    g_memory[0x10] = 1;
    rc_client_do_frame(client);
    return client;
}

std::vector<uint8_t> Serialize(rc_client_t* client)
{
    std::vector<uint8_t> bytes(rc_client_progress_size(client));
    if (rc_client_serialize_progress_sized(client, bytes.data(), bytes.size()) != RC_OK)
        quorel::fuzz::broken("achievements progress: a loaded client could not serialise its progress");
    return bytes;
}

void Try(rc_client_t* client, const std::vector<uint8_t>& input)
{
    const std::vector<uint8_t> before = Serialize(client);
    // Exactly as long as the input: a read past it shows under the address sanitizer.
    std::vector<uint8_t> exact(input);
    const int result = rc_client_deserialize_progress_sized(client, exact.data(), exact.size());
    const std::vector<uint8_t> after = Serialize(client);
    if (result != RC_OK && after != before)
        quorel::fuzz::broken("achievements progress: refused bytes changed the client");
    char text[64];
    rc_client_get_rich_presence_message(client, text, sizeof(text));
    rc_client_do_frame(client);
    rc_client_user_game_summary_t summary;
    rc_client_get_user_game_summary(client, &summary);
    if (summary.num_unlocked_achievements > summary.num_core_achievements)
        quorel::fuzz::broken("achievements progress: more unlocked than there are achievements");
}

uint64_t Checksum(const uint8_t* data, size_t size) { return Fnv1a::Hash64(data, size); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    rc_client_t* client = LoadedClient();
    const std::vector<uint8_t> input(data, data + size);
    Try(client, input);
    if (size >= 8) {
        std::vector<uint8_t> fixed(input);
        const uint64_t sum = Checksum(fixed.data(), fixed.size() - 8);
        std::memcpy(fixed.data() + fixed.size() - 8, &sum, 8);
        Try(client, fixed);
    }
    rc_client_destroy(client);
    return 0;
}
