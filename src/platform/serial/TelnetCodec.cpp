/*
 * Encodes and decodes the Telnet byte stream. TDecoder::Feed splits incoming bytes into data runs,
 * option negotiations and subnegotiations, keeping its state in FState between calls so that a
 * command split across reads is resumed. The Append functions build outgoing bytes with IAC
 * doubled. TOptions tracks each option's state on both sides, with Start sending the opening
 * requests and Receive producing answers to a peer's verbs.
 */
#include "platform/serial/TelnetCodec.h"

namespace telnet {

bool TDecoder::Feed(const uint8_t* data, size_t count, TSink& sink) {
    // i is the next byte to read. The bytes from run up to i go to the sink as one OnData call
    // rather than byte by byte.
    size_t i = 0;
    // Start of the data run not yet passed on.
    size_t run = 0;
    auto flush = [&](size_t end) {
        if (end > run) sink.OnData(data + run, end - run);
    };
    while (i < count) {
        const uint8_t b = data[i];
        switch (FState) {
            // Once failed, the decoder returns false on every call without consuming anything.
            case TState::Failed:
                return false;
            // After a CR in non-binary mode, a following NUL is dropped, because CR NUL stands for
            // a bare CR. Any other byte falls through and is handled as data.
            case TState::Cr:
                FState = TState::Data;
                if (b == 0) {
                    // The run up to and including the CR is passed on, and run skips past the NUL.
                    flush(i);
                    run = ++i;
                    continue;
                }
                [[fallthrough]];
            case TState::Data:
                // Pending data is flushed first, so it reaches the sink before anything the
                // command produces.
                if (b == IAC) {
                    flush(i);
                    FState = TState::Iac;
                } else if (b == CR && !FBinary) {
                    FState = TState::Cr;
                }
                ++i;
                // Once a command starts, run moves past the IAC so command bytes never reach
                // OnData; in Data and Cr the run keeps growing.
                if (FState != TState::Data && FState != TState::Cr) run = i;
                continue;
            case TState::Iac:
                ++i;
                run = i;
                if (b == IAC) {
                    // A doubled IAC is one data byte of value FFh.
                    sink.OnData(&b, 1);
                    FState = TState::Data;
                } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                    FVerb = b;
                    FState = TState::Verb;
                } else if (b == SB) {
                    FState = TState::SbOption;
                } else {
                    // Other commands (NOP, GA, AYT, a stray SE) mean nothing
                    // to a serial line.
                    FState = TState::Data;
                }
                continue;
            case TState::Verb:
                ++i;
                run = i;
                FState = TState::Data;
                sink.OnNegotiation(FVerb, b);
                continue;
            case TState::SbOption:
                ++i;
                run = i;
                FOption = b;
                FBody.clear();
                FState = TState::SbBody;
                continue;
            case TState::SbBody:
                ++i;
                run = i;
                if (b == IAC) {
                    FState = TState::SbIac;
                } else if (FBody.size() >= FMaxBody) {
                    FState = TState::Failed;
                } else {
                    FBody.push_back(b);
                }
                continue;
            case TState::SbIac:
                ++i;
                run = i;
                // IAC IAC inside a body stands for one FF byte. When the body is already full, the
                // byte is not SE and so fails the decoder.
                if (b == IAC && FBody.size() < FMaxBody) {
                    FBody.push_back(b);
                    FState = TState::SbBody;
                } else if (b == SE) {
                    // A false answer from the sink fails the decoder.
                    FState = sink.OnSubnegotiation(FOption, FBody.data(), FBody.size())
                                 ? TState::Data
                                 : TState::Failed;
                    FBody.clear();
                } else {
                    FState = TState::Failed;
                }
                continue;
        }
    }
    // Data left at the end of the chunk is passed on. In a command state, run already equals i, so
    // nothing is pending.
    if (FState == TState::Data || FState == TState::Cr) flush(i);
    return FState != TState::Failed;
}

void AppendData(std::vector<uint8_t>& out, const uint8_t* data, size_t count, bool binary) {
    // Reserves room for the bytes plus an eighth for escapes; heavier escaping just makes the
    // vector grow.
    out.reserve(out.size() + count + count / 8 + 2);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(data[i]);
        // IAC is doubled. In non-binary mode a CR gets a NUL after it, which the peer's decoder
        // drops to leave a bare CR.
        if (data[i] == IAC)
            out.push_back(IAC);
        else if (data[i] == CR && !binary)
            out.push_back(0);
    }
}

void AppendNegotiation(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    out.insert(out.end(), {IAC, verb, option});
}

// The option byte is written as it is; only body bytes equal to IAC are doubled.
void AppendSubnegotiation(std::vector<uint8_t>& out, uint8_t option, const uint8_t* body,
                          size_t count) {
    out.insert(out.end(), {IAC, SB, option});
    for (size_t i = 0; i < count; ++i) {
        out.push_back(body[i]);
        if (body[i] == IAC) out.push_back(IAC);
    }
    out.insert(out.end(), {IAC, SE});
}

// Options in local may be turned on for our side with WILL, and those in remote for the peer's
// side with DO.
TOptions::TOptions(std::vector<uint8_t> local, std::vector<uint8_t> remote) {
    for (uint8_t o : local) FLocalOk[o] = true;
    for (uint8_t o : remote) FRemoteOk[o] = true;
}

// Each allowed option that is still off is requested once; moving it to Asked keeps a second Start
// from sending it again.
void TOptions::Start(std::vector<uint8_t>& out) {
    for (int o = 0; o < 256; ++o) {
        if (FLocalOk[o] && FLocal[o] == TState::No) {
            FLocal[o] = TState::Asked;
            AppendNegotiation(out, WILL, static_cast<uint8_t>(o));
        }
        if (FRemoteOk[o] && FRemote[o] == TState::No) {
            FRemote[o] = TState::Asked;
            AppendNegotiation(out, DO, static_cast<uint8_t>(o));
        }
    }
}

void TOptions::Receive(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
    // DO and DONT concern our side, while WILL and WONT concern the peer's.
    const bool local = verb == DO || verb == DONT;
    const bool enable = verb == WILL || verb == DO;
    TState& s = local ? FLocal[option] : FRemote[option];
    const bool ok = local ? FLocalOk[option] : FRemoteOk[option];
    const uint8_t yes = local ? WILL : DO;
    const uint8_t no = local ? WONT : DONT;
    if (enable) {
        // An option that is already on gets no answer, so repeated requests cannot loop.
        if (s == TState::Yes) return;
        if (!ok) {
            // Refused; a refusal is never answered, so this cannot loop.
            AppendNegotiation(out, no, option);
            return;
        }
        // Our own request being agreed to needs no answer.
        if (s == TState::No) AppendNegotiation(out, yes, option);
        s = TState::Yes;
    } else {
        // A peer turning off what was on is acknowledged; a refusal of our
        // request is not.
        if (s == TState::Yes) AppendNegotiation(out, no, option);
        s = TState::No;
    }
}

}  // namespace telnet
