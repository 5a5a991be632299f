/*
 * Makes the arguments that tests run the program with and reads the tool's JSON listing back into
 * hit records, so that a test can compare what was stored with what it sent.
 */
#include "ctl/CtlFixture.h"

#include <json/json.h>

#include <sstream>

namespace ctltest {

std::string Argument(int i) {
    return "-start|act" + std::to_string(i) + "|C01|3f2a9c|7.2.0|demo|u" + std::to_string(i);
}

// The pending hits as `list --json` shows them.
std::vector<HitStatis> ParseHitJson(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    // A parse error is recorded as a test failure but does not stop the function.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    std::vector<HitStatis> hits;
    for (const Json::Value& object : root) {
        HitStatis hit;
        // A key the object lacks reads as null, which asString turns into an empty string.
        hit.id = object["id"].asString();
        hit.create_time = object["create_time"].asString();
        hit.action_id = object["action_id"].asString();
        hit.number = object["number"].asString();
        hit.value = object["value"].asString();
        hit.uuid = object["uuid"].asString();
        hit.mac = object["mac"].asString();
        hit.version = object["version"].asString();
        hit.channel = object["channel"].asString();
        hit.product_name = object["product_name"].asString();
        hit.user_id = object["user_id"].asString();
        hits.push_back(hit);
    }
    return hits;
}

}  // namespace ctltest
