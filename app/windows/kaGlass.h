// The bases of every window contents object of the program (kaGlassBase, kaGlass), the routers that
// bring a view attribute's change to a member handler (kaViewRouter, kaViewMemberRouter), and the
// scoped holder of an interface asked for by name (kaInterfaceRef).
//
// Routing: a glass registers `new kaViewRouter(this, &Glass::Handler)` for a view name and an
// attribute with uGlass::AddViewHandler, which takes the router's reference (a view that is not
// found releases it at once). The sash calls the router on the window's handler thread with the
// 'Rmod' message, its new values and its old values; the router passes them on unchanged.
//
// Threads: routers are made, registered and released on the window's thread; the handler-name list
// of kaGlassBase too. kaInterfaceRef is a plain value owned by one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "uSash.h"
#include "yObserverRouter.h"
#include "yString.h"

class uView;

// One reference of an interface asked for by name, released when the holder goes (or is reset).
template <class T>
class kaInterfaceRef {
public:
    kaInterfaceRef() = default;
    // Adopts a reference the caller already holds.
    explicit kaInterfaceRef(T* adopted) : p_(adopted) {}
    ~kaInterfaceRef() { Reset(); }
    kaInterfaceRef(const kaInterfaceRef&) = delete;
    kaInterfaceRef& operator=(const kaInterfaceRef&) = delete;
    kaInterfaceRef(kaInterfaceRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    kaInterfaceRef& operator=(kaInterfaceRef&& other) noexcept {
        if (this != &other) Reset(other.Detach());
        return *this;
    }

    // Asks the object (a view, an engine object: anything with QueryInterface(name, void**)) for
    // the interface by name; the earlier one is released first. 0 with the interface held, else
    // the object's answer (or -1 for a null object or a null interface) and nothing held.
    template <class Q>
    long Query(Q* from, const char* name) {
        Reset();
        if (!from) return -1;
        void* out = nullptr;
        long err = from->QueryInterface(name, &out);
        if (err == 0 && !out) err = -1;
        if (err != 0) {
            // An answer that failed yet handed something out is still released.
            if (out) static_cast<T*>(out)->Release();
            return err;
        }
        p_ = static_cast<T*>(out);
        return 0;
    }
    template <class Q>
    long Query(Q* from) { return Query(from, T::XID()); }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Releases the held reference and adopts another.
    void Reset(T* adopted = nullptr) {
        T* old = p_;
        p_ = adopted;
        if (old) old->Release();
    }
    // Hands the reference over to the caller.
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    // A new reference for a holder elsewhere (null when empty).
    T* AddRefed() const {
        if (p_) p_->AddRef();
        return p_;
    }

private:
    T* p_ = nullptr;
};

class kaGlassBase;

class kaViewRouter : public yObserverRouterBase {
public:
    using Handler = bool (kaGlassBase::*)(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    // A glass's own handler; the glass is the target.
    template <class G>
    kaViewRouter(G* target, bool (G::*handler)(uint32_t, yRecord*, yRecord*, yRecord*))
        : target_(target), handler_(static_cast<Handler>(handler)) {}
    kaViewRouter(kaGlassBase* target, Handler handler) : target_(target), handler_(handler) {}

    // The four arguments go to the target's handler unchanged; its answer.
    bool Handle(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    ~kaViewRouter() override = default;

    kaGlassBase* Target() const { return target_; }

protected:
    kaViewRouter() = default;

private:
    kaGlassBase* target_ = nullptr;
    Handler handler_ = nullptr;
};

// A router to a handler of any class, called on the target's address moved by an adjustment (a
// handler in a secondary base or a virtual one, reached from the glass's address).
class kaViewMemberRouter : public kaViewRouter {
public:
    template <class C>
    kaViewMemberRouter(C* object, bool (C::*handler)(uint32_t, yRecord*, yRecord*, yRecord*))
        : object_(object), call_(&call<C>), adjust_(0) {
        static_assert(sizeof(handler) <= sizeof(storage_), "member pointer too large");
        std::memcpy(storage_, &handler, sizeof(handler));
    }
    // The same with the target given as a base address and the byte adjustment to the object.
    template <class C>
    kaViewMemberRouter(void* base, std::ptrdiff_t adjust, bool (C::*handler)(uint32_t, yRecord*, yRecord*, yRecord*))
        : object_(base), call_(&call<C>), adjust_(adjust) {
        static_assert(sizeof(handler) <= sizeof(storage_), "member pointer too large");
        std::memcpy(storage_, &handler, sizeof(handler));
    }

    bool Handle(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;

private:
    using Call = bool (*)(void* object, const unsigned char* storage, uint32_t, yRecord*, yRecord*, yRecord*);
    template <class C>
    static bool call(void* object, const unsigned char* storage, uint32_t what, yRecord* message, yRecord* new_values,
                     yRecord* old_values) {
        bool (C::*handler)(uint32_t, yRecord*, yRecord*, yRecord*);
        std::memcpy(&handler, storage, sizeof(handler));
        return (static_cast<C*>(object)->*handler)(what, message, new_values, old_values);
    }

    void* object_;
    Call call_;
    std::ptrdiff_t adjust_;
    alignas(std::max_align_t) unsigned char storage_[2 * sizeof(void*)] = {};
};

class kaGlassBase : public uGlass {
public:
    explicit kaGlassBase(uPurse& purse) : uGlass(purse) {}
    // Deletes the handler view names.
    ~kaGlassBase() override;

    // The framework's operations keep the base's behaviour (uSash.h); appended here:
    // A window loads its views from its data.
    virtual void PanelUpdate() {}
    // A window stores its views into its data.
    virtual void Refresh() {}
    // Refresh, then true: a change that reaches it goes no further.
    virtual bool Changed(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    // Registers a router of the view (empty name when null) and attribute to Changed and keeps a
    // copy of the name. The registration's answer: the view's record id, 0 when it is missing.
    long AddParameterHandler(const char* view_name, uint32_t attribute);
    // Removes the handlers of every kept name and forgets the names.
    void ClearPropertyPanel();
    // The kept names (null before the first AddParameterHandler).
    const std::vector<yString>* HandlerViewNames() const { return handler_names_; }

    // Registers a router to a handler of this glass: AddViewHandler's answer.
    template <class G>
    long AddRouter(const char* view_name, uint32_t attribute, bool (G::*handler)(uint32_t, yRecord*, yRecord*, yRecord*)) {
        return AddViewHandler(new kaViewRouter(static_cast<G*>(this), handler), view_name, attribute);
    }

protected:
    // Menus and keys reach a window's glasses on the main thread; a glass whose handlers run on its
    // window's thread sends the command there with this. False when the glass has no window yet
    // (the caller carries the command out itself).
    bool PostCommandToWindowThread(const char* command);
    // The command of a notification PostCommandToWindowThread sent; null for any other.
    static const char* PostedCommand(uint32_t what, yRecord* message);

private:
    std::vector<yString>* handler_names_ = nullptr;
};

// The base of the program's windows: adds nothing.
class kaGlass : public kaGlassBase {
public:
    explicit kaGlass(uPurse& purse) : kaGlassBase(purse) {}
    ~kaGlass() override = default;
};
