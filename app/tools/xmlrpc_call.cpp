// xmlrpc_call URL METHOD [TEXT...]: posts one XML-RPC call with the texts as string parameters
// and prints the answer's XML. A fault answer prints its code and text and exits 1; a call that
// fails prints what failed (with the transport's code) and exits 1.
#include <cstdio>

#include "kaCurlXMLRPCTransport.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yToolArgs.h"
#include "yXML.h"
#include "yXMLRPC.h"

namespace {

const char* Meaning(long code) {
    switch (code) {
    case kaXMLRPCTransport::kNotAttempted: return "the call was not attempted (a URL that is not http or https?)";
    case kaXMLRPCTransport::kUnreadableResponse: return "the answer is not XML-RPC";
    case kaXMLRPCTransport::kNoSession: return "no connection could be set up";
    case kaXMLRPCTransport::kEmptyResponse: return "the answer was empty";
    case kaXMLRPCTransport::kRequestNotOpened: return "the request could not be made";
    case kaXMLRPCTransport::kSendFailed: return "the request could not be sent";
    case kaXMLRPCTransport::kUploadFailed: return "the request body could not be sent";
    case kaXMLRPCTransport::kReceiveFailed: return "no whole answer arrived (time-out, or an answer over 1 MiB)";
    case kaXMLRPCTransport::kSessionFailed: return "the connection failed";
    case kaXMLRPCTransport::kConnectFailed: return "the server cannot be reached (host, port or proxy)";
    case kaXMLRPCTransport::kBodyFailed: return "the answer's body could not be read";
    default: return "the call failed";
    }
}

}  // namespace

int main(int argc, char** argv) {
    yToolArgs args(argc, argv, "URL METHOD [TEXT...]");
    // Just the first argument is tested for a dash, so a text may begin with one: "-5" after the
    // method goes out as a string.
    if (argc > 1 && argv[1][0] == '-') args.Usage("unknown option %s", argv[1]);
    if (argc < 3) args.Usage("a URL and a method are needed");
    yRecord request;
    // call works on request by reference: the method and texts set through it are what the
    // transport is handed below.
    yXMLRPC call(request);
    call.SetMethod(argv[2]);
    for (int i = 3; i < argc; ++i)
        call.AppendStringParam(argv[i]);

    kaCurlXMLRPCTransport transport;
    transport.SetURL(argv[1]);
    long r = transport.Call(request, true);
    // ReadResponseChunk returns true when there is no more to read, which ends the loop.
    // GetResponse comes after it because the answer must have been read to its end; a failed Call
    // skips both and r keeps its code.
    if (r == 0)
        while (!transport.ReadResponseChunk()) {
        }
    yRecord response;
    if (r == 0)
        r = transport.GetResponse(&response);
    if (r != 0) {
        // The number stands beside the text because codes without a case share one general
        // sentence in Meaning.
        std::fprintf(stderr, "xmlrpc_call: %s (%ld)\n", Meaning(r), r);
        return 1;
    }
    yBuffer text;
    yXML::RecordToBuffer(&text, response, 7, true, true);
    std::printf("%s\n", static_cast<const char*>(text.Data()));
    yString message;
    long code = 0;
    // A fault is a well-formed answer, so r is 0 and its XML has already gone to standard output;
    // the code and text go to standard error, and the exit status tells a script.
    if (yXMLRPC(response).FaultInfo(message, code)) {
        std::fprintf(stderr, "xmlrpc_call: the server answered with fault %ld: %s\n", code, message.CString());
        return 1;
    }
    return 0;
}
