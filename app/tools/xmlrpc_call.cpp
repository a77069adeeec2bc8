// xmlrpc_call URL METHOD [TEXT...]: posts one XML-RPC call with the texts as string parameters
// and prints the answer's XML, or the status code.
#include <cstdio>

#include "kaCurlXMLRPCTransport.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yXML.h"
#include "yXMLRPC.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: xmlrpc_call URL METHOD [TEXT...]\n");
        return 2;
    }
    yRecord request;
    yXMLRPC call(request);
    call.SetMethod(argv[2]);
    for (int i = 3; i < argc; ++i)
        call.AppendStringParam(argv[i]);

    kaCurlXMLRPCTransport transport;
    transport.SetURL(argv[1]);
    long r = transport.Call(request, true);
    if (r == 0)
        while (!transport.ReadResponseChunk()) {
        }
    yRecord response;
    if (r == 0)
        r = transport.GetResponse(&response);
    if (r != 0) {
        printf("error %ld\n", r);
        return 1;
    }
    yBuffer text;
    yXML::RecordToBuffer(&text, response, 7, true, true);
    printf("%s\n", static_cast<const char*>(text.Data()));
    return 0;
}
