// The Python helpers of the gateway tests: call() gives a fault as the tuple
// (code, text), sub() subscribes with the login and the tests' password
// ("pa55").
#pragma once

namespace kes::services::testing {

inline const char* kGatewayPy = R"PY(
def call(f, *a):
    try:
        return f(*a)
    except xmlrpc.client.Fault as e:
        return (e.faultCode, e.faultString)
def sub(proxy, **kw):
    r = {'LOGIN': 'ADMINISTRATOR', 'PASSWORD': 'pa55'}
    r.update(kw)
    return proxy.SetSubscribe(r)
)PY";

}  // namespace kes::services::testing
