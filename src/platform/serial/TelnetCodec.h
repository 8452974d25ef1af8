#pragma once
// The telnet layer of a remote serial port, with no I/O: a decoder that
// splits a received stream into data, option negotiation and
// subnegotiations (sequences may be split across reads anywhere), the
// encoders for data and commands, and the option negotiation of one side.
// Pure and single-threaded: its owner guards it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace telnet {

constexpr uint8_t SE = 240;
constexpr uint8_t NOP = 241;
constexpr uint8_t SB = 250;
constexpr uint8_t WILL = 251;
constexpr uint8_t WONT = 252;
constexpr uint8_t DO = 253;
constexpr uint8_t DONT = 254;
constexpr uint8_t IAC = 255;

constexpr uint8_t OPT_BINARY = 0;
constexpr uint8_t OPT_ECHO = 1;
constexpr uint8_t OPT_SGA = 3;
constexpr uint8_t OPT_COM_PORT = 44;

constexpr uint8_t CR = 13;

// What the decoder finds in the stream, in stream order.
class TSink {
public:
    virtual ~TSink() = default;
    virtual void OnData(const uint8_t* data, size_t count) = 0;
    virtual void OnNegotiation(uint8_t verb, uint8_t option) = 0;
    // The body with doubled IACs undone. False when the body is not
    // acceptable: the decoder then fails.
    virtual bool OnSubnegotiation(uint8_t option, const uint8_t* body, size_t count) = 0;
};

class TDecoder {
public:
    // Bodies longer than maxBody are malformed: a peer cannot make the
    // decoder buffer without limit.
    explicit TDecoder(size_t maxBody) : FMaxBody(maxBody) {}

    // Outside binary mode the peer sends CR as CR NUL, and the NUL is
    // dropped.
    void SetBinary(bool binary) { FBinary = binary; }

    // Feeds received bytes. False once the stream is malformed (an IAC
    // inside a subnegotiation followed by anything but IAC or SE, a body
    // over the limit, a body the sink refuses); everything before the fault
    // has been passed on, and the decoder stays failed.
    bool Feed(const uint8_t* data, size_t count, TSink& sink);
    bool Failed() const { return FState == TState::Failed; }

private:
    enum class TState : uint8_t { Data, Cr, Iac, Verb, SbOption, SbBody, SbIac, Failed };

    size_t FMaxBody;
    bool FBinary = false;
    TState FState = TState::Data;
    uint8_t FVerb = 0;
    uint8_t FOption = 0;
    std::vector<uint8_t> FBody;
};

// Appends data for sending: IAC doubled, and outside binary mode CR sent as
// CR NUL.
void AppendData(std::vector<uint8_t>& out, const uint8_t* data, size_t count, bool binary);
// IAC verb option.
void AppendNegotiation(std::vector<uint8_t>& out, uint8_t verb, uint8_t option);
// IAC SB option body IAC SE, with IACs in the body doubled.
void AppendSubnegotiation(std::vector<uint8_t>& out, uint8_t option, const uint8_t* body,
                          size_t count);

// The negotiation of one side of a connection, loop-free: a request for a
// state that is already in force gets no answer, a refusal is not answered,
// and only the options named as supported are ever agreed to.
class TOptions {
public:
    // `local`: options this side performs when asked (answered with WILL);
    // `remote`: options it lets the peer perform (answered with DO).
    TOptions(std::vector<uint8_t> local, std::vector<uint8_t> remote);

    // Asks for every supported option at once (WILL for local, DO for
    // remote) and appends the requests.
    void Start(std::vector<uint8_t>& out);
    // A verb received for an option; appends the answer, if one is due.
    void Receive(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);

    enum class TState : uint8_t { No, Yes, Asked };
    TState Local(uint8_t option) const { return FLocal[option]; }
    TState Remote(uint8_t option) const { return FRemote[option]; }

private:
    std::array<bool, 256> FLocalOk{};
    std::array<bool, 256> FRemoteOk{};
    std::array<TState, 256> FLocal{};
    std::array<TState, 256> FRemote{};
};

}  // namespace telnet
