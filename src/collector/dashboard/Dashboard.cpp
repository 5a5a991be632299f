/*
 * Answers the dashboard's HTTP requests: login and logout, the page, its CSV and JSON exports and
 * the stylesheet. Handle splits the target into path and query, serves style, icon and login to
 * anyone, and lets the rest through only when Authorized finds the token or an open session. A
 * login hands the posted token to Access, whose session id travels in a cookie and comes back
 * through SessionCookie on later requests. The query has to parse into a View before the store is
 * read, and page and exports share one store handle under storeMutex_.
 */
#include "collector/dashboard/Dashboard.h"

#include <boost/beast/http.hpp>
#include <ctime>
#include <mutex>

#include "collector/dashboard/Access.h"
#include "collector/dashboard/Html.h"
#include "collector/dashboard/Page.h"
#include "collector/dashboard/Style.h"
#include "collector/dashboard/View.h"
#include "collector/ingest/PrepareDocument.h"
#include "collector/report/ReportFormat.h"

namespace collector {

namespace http = boost::beast::http;

namespace {

constexpr const char* kCookie = "tallybook_session";
// No source is allowed for scripts, and styles load only from this host, so an inline style in a
// page would have no effect: looks belong in /dashboard.css.
constexpr const char* kPolicy =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

// The other response helpers end here, so these headers go out with each answer. Callers may still
// add headers to the result, but the body has to be complete: prepare_payload derives
// Content-Length from it.
HttpResponse Response(const HttpRequest& request, http::status status, const std::string& type, std::string body) {
    HttpResponse response{status, request.version()};
    response.set(http::field::server, "tallybook-collector");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("Content-Security-Policy", kPolicy);
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    // With this policy browsers still send a Referer to our own pages, which SameOrigin falls back
    // on when there is no Origin.
    response.set("Referrer-Policy", "same-origin");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

HttpResponse Html(const HttpRequest& request, http::status status, std::string body) {
    return Response(request, status, "text/html; charset=utf-8", std::move(body));
}

HttpResponse Text(const HttpRequest& request, http::status status, std::string body) {
    return Response(request, status, "text/plain; charset=utf-8", std::move(body) + "\n");
}

// Status 303 makes the browser fetch `location` with GET, so reloading the page after a login or
// logout does not post the form again.
HttpResponse Redirect(const HttpRequest& request, const std::string& location) {
    HttpResponse response = Response(request, http::status::see_other, "text/plain; charset=utf-8", "");
    response.set(http::field::location, location);
    return response;
}

// The value of the session cookie in the request's Cookie headers, empty when there is none.
std::string SessionCookie(const HttpRequest& request) {
    const std::string prefix = std::string(kCookie) + "=";
    // Beast keeps fields of one name next to each other, so the walk can end at the first field
    // with another name.
    for (auto field = request.find(http::field::cookie); field != request.end() && field->name() == http::field::cookie;
         ++field) {
        std::string_view rest(field->value().data(), field->value().size());
        while (!rest.empty()) {
            // Takes one pair per round: from "a=1; b=2" first "a=1", then " b=2", whose leading
            // blank is dropped below. After the last pair `rest` is empty and the loop ends.
            const std::size_t end = rest.find(';');
            std::string_view pair = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            // The prefix includes the '=', so a cookie whose name merely starts the same does not
            // match. The first match wins.
            if (pair.substr(0, prefix.size()) == prefix) return std::string(pair.substr(prefix.size()));
        }
    }
    return "";
}

// A form posted from one of our own pages: its Origin (or, failing that, its Referer) names this
// very host. Together with the SameSite cookie this keeps other sites from posting our forms.
bool SameOrigin(const HttpRequest& request, const PeerInfo& peer) {
    const std::string host(request[http::field::host]);
    if (host.empty()) return false;
    const std::string origin = std::string(peer.secure ? "https://" : "http://") + host;
    const std::string_view sent = request[http::field::origin];
    // When an Origin is sent it alone decides, and the text "null" is refused like any other
    // mismatch.
    if (!sent.empty()) return sent == origin;
    const std::string_view referer = request[http::field::referer];
    return referer.substr(0, origin.size() + 1) == origin + "/";
}

// Requests may be handled on several threads at once: the time zone is constant, Access does its
// own locking, and store_ is used only under storeMutex_.
class Dashboard final : public PageHandler {
public:
    explicit Dashboard(const CollectorConfig& config)
        : timeZone_(config.timeZone),
          access_(config.dashboardToken),
          store_(OpenStore(config.database, OpenMode::Read)) {}

    HttpResponse Handle(const HttpRequest& request, const PeerInfo& peer) override {
        const std::string_view target(request.target().data(), request.target().size());
        const std::size_t mark = target.find('?');
        const std::string path(target.substr(0, mark));
        const auto params = ParseQuery(mark == std::string_view::npos ? "" : target.substr(mark + 1));
        const bool get = request.method() == http::verb::get;

        if (path == "/dashboard.css" && get) {
            // Comes before the authorization check, so a browser without a session gets the style
            // too.
            HttpResponse response = Response(request, http::status::ok, "text/css; charset=utf-8", kDashboardStyle);
            return response;
        }
        if (path == "/favicon.ico") return Response(request, http::status::no_content, "text/plain", "");
        if (path == "/login") {
            if (request.method() == http::verb::post) return LogIn(request, peer);
            if (get) return Html(request, http::status::ok, RenderLogin(""));
            return Text(request, http::status::method_not_allowed, "use GET or POST");
        }
        // Paths below this point need the token or a session, so a new route that is not for
        // everyone belongs after it. A browser opening "/" gets the login form in place, still
        // with status 401; other requests get plain text and a Bearer challenge.
        if (!Authorized(request)) {
            if (path == "/" && get) return Html(request, http::status::unauthorized, RenderLogin(""));
            HttpResponse response = Text(request, http::status::unauthorized, "unauthorized");
            response.set(http::field::www_authenticate, "Bearer");
            return response;
        }
        if (path == "/logout") {
            if (request.method() != http::verb::post)
                return Text(request, http::status::method_not_allowed, "use POST");
            if (!SameOrigin(request, peer)) return Text(request, http::status::forbidden, "cross-site request refused");
            access_.LogOut(SessionCookie(request));
            HttpResponse response = Redirect(request, "/login");
            // An empty value with Max-Age=0 makes the browser drop the cookie. The Path has to
            // equal the one set at login, or the browser would treat it as a different cookie and
            // keep the old one.
            response.set(http::field::set_cookie, std::string(kCookie) +
                                                      "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                                      (peer.secure ? "; Secure" : ""));
            return response;
        }
        if (!get) return Text(request, http::status::method_not_allowed, "use GET");
        if (path != "/" && path != "/export.csv" && path != "/data.json")
            return Text(request, http::status::not_found, "not found");

        std::string problem;
        // The current time gives ParseView its notion of today; when it answers nothing, `problem`
        // is the text shown to the user.
        const std::optional<View> view =
            ParseView(params, LocalDay(static_cast<std::int64_t>(std::time(nullptr))), problem);
        if (!view) {
            if (path == "/") return Html(request, http::status::bad_request, RenderProblem(problem));
            return Text(request, http::status::bad_request, problem);
        }
        try {
            // Held while the rows are loaded and the answer is built, so pages and exports run one
            // after another. Export counts on this lock and must not take it again, as std::mutex
            // is not recursive.
            std::lock_guard<std::mutex> lock(storeMutex_);
            if (path == "/")
                return Html(request, http::status::ok, RenderPage(*view, LoadPage(*store_, *view), timeZone_));
            return Export(request, *view, params, path == "/export.csv" ? ReportFormat::Csv : ReportFormat::Json);
        } catch (const StoreError&) {
            // A StoreError ends as status 503 without its details; other exceptions pass on to the
            // caller.
            return Text(request, http::status::service_unavailable, "the store cannot be read now");
        }
    }

    bool Authorized(const HttpRequest& request) override {
        const std::string_view header = request[http::field::authorization];
        constexpr std::string_view kBearer = "Bearer ";
        // A Bearer header decides alone: with a wrong token the request is refused even if its
        // cookie names an open session.
        if (header.substr(0, kBearer.size()) == kBearer) return access_.TokenMatches(header.substr(kBearer.size()));
        return access_.SessionOpen(SessionCookie(request));
    }

private:
    HttpResponse LogIn(const HttpRequest& request, const PeerInfo& peer) {
        // Checked before Access is asked, so a form posted from another site does not count as a
        // failed login for the visitor's address.
        if (!SameOrigin(request, peer)) return Text(request, http::status::forbidden, "cross-site request refused");
        const auto form = ParseQuery(request.body());
        const auto token = form.find("token");
        std::string session;
        std::int64_t retryAfter = 0;
        // A form without a token field is checked as an empty token, and `retryAfter` has a
        // meaning only for Limited.
        switch (access_.LogIn(token == form.end() ? "" : token->second, peer.address, session, retryAfter)) {
            case Access::Login::Opened: {
                HttpResponse response = Redirect(request, "/");
                // No Max-Age is given, so the browser keeps the cookie for its own session, while
                // Access decides when the id expires. Secure is added only over TLS, since
                // browsers do not send such a cookie back over plain HTTP.
                response.set(http::field::set_cookie, std::string(kCookie) + "=" + session +
                                                          "; Path=/; HttpOnly; SameSite=Strict" +
                                                          (peer.secure ? "; Secure" : ""));
                return response;
            }
            case Access::Login::Refused:
                return Html(request, http::status::unauthorized, RenderLogin("That is not the dashboard token."));
            case Access::Login::Limited: {
                HttpResponse response =
                    Html(request, http::status::too_many_requests,
                         RenderLogin("Too many failed attempts; try again in " + std::to_string(retryAfter) + " s."));
                response.set(http::field::retry_after, std::to_string(retryAfter));
                return response;
            }
        }
        // Reached only if Login gains a value that the switch does not handle.
        return Text(request, http::status::internal_server_error, "internal error");
    }

    // One table of the page (table=action, ...; day for the days) as CSV, or any report as JSON
    // (by=day,product,...).
    HttpResponse Export(const HttpRequest& request, const View& view, const std::map<std::string, std::string>& params,
                        ReportFormat format) {
        std::vector<CountKey> by;
        const auto table = params.find("table");
        const auto keys = params.find("by");
        if (format == ReportFormat::Csv) {
            // A CSV holds exactly one table, so a list such as "day,product" is refused; the lines
            // below rely on by[0] being there.
            if (table == params.end() || !ParseCountKeys(table->second, by) || by.size() != 1)
                return Text(request, http::status::bad_request, "table takes day, product, version, channel or action");
            std::vector<ReportRow> rows = TableRows(*store_, view, by[0]);
            // Days are exported in full, as a cut would leave out part of the range; other tables
            // keep their first kTableRows rows in the order TableRows gave them.
            if (by[0] != CountKey::Day && rows.size() > kTableRows) rows.resize(kTableRows);
            HttpResponse response = Response(request, http::status::ok, "text/csv; charset=utf-8",
                                             FormatReport(by, rows, ReportFormat::Csv));
            response.set(http::field::content_disposition, "attachment; filename=\"tallybook-" +
                                                               std::string(KeyName(by[0])) + "-" + view.from + "-" +
                                                               view.to + ".csv\"");
            return response;
        }
        // Without `by` the report is per day. Unlike the CSV, it may combine several keys.
        if (!ParseCountKeys(keys == params.end() ? "day" : keys->second, by))
            return Text(request, http::status::bad_request,
                        "by takes a comma list of day, product, version, channel, action");
        // Uses the same range and filters as the page, but its rows are not cut to kTableRows.
        ReportQuery query{by, view.from, view.to, view.filters};
        return Response(request, http::status::ok, "application/json",
                        FormatReport(by, store_->Report(query), ReportFormat::Json));
    }

    const std::string timeZone_;
    Access access_;
    // Guards store_ alone, so logins and session checks do not wait for a long report.
    std::mutex storeMutex_;
    std::unique_ptr<Store> store_;
};

}  // namespace

std::unique_ptr<PageHandler> MakeDashboard(const CollectorConfig& config) {
    return std::make_unique<Dashboard>(config);
}

}  // namespace collector
