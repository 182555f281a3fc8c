// The host's side of a load, for the simulator's tests and the transport
// benchmark: the requests in the order the application sends them.
#pragma once

#include "klsim/DeviceModel.h"

#include "HIDTransmission.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace klsim {

enum class LoadRequest { select, startData, intermediateData, endData };

// Select, then 32 bytes copied per pass of which at most 29 go out; end data
// once no more than 29 remain. Stops at the first request that fails and
// returns its result. after(request, size, sent, result) runs after each
// request (size and sent are 0 for the select); offset ends at the bytes the
// device took. End of transmission is left to the caller.
template <typename After>
int sendImage(klhid::HIDTransmission& t, const std::uint8_t* image, int& offset, After&& after)
{
    offset = 0;
    int r = t.sendVerUpSelect();
    after(LoadRequest::select, 0, 0, r);
    if (r != klhid::resultOk)
        return r;
    LoadRequest step = LoadRequest::startData;
    for (;;) {
        const int size = std::min(32, imageSize - offset);
        unsigned char chunk[32] = {};
        std::memcpy(chunk, image + offset, static_cast<std::size_t>(size));
        int sent = 0;
        if (step == LoadRequest::startData)
            r = t.sendVerUpStartData(chunk, size, sent);
        else if (step == LoadRequest::intermediateData)
            r = t.sendVerUpIntermediateData(chunk, size, sent);
        else
            r = t.sendVerUpEndData(chunk, size, sent);
        after(step, size, sent, r);
        if (r != klhid::resultOk)
            return r;
        offset += sent;
        if (step == LoadRequest::endData)
            return klhid::resultOk;
        step = imageSize - offset <= 29 ? LoadRequest::endData : LoadRequest::intermediateData;
    }
}

} // namespace klsim
