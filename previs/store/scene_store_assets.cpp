// Environment apply, model loads with back-off, the HDRI and the
// image-based light.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "assets/asset_library.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "scene/components.h"
#include "scene/feature_level.h"
#include "store/scene_store.h"
#include "store/store_util.h"

namespace tarn::previs {
namespace {

// Builds the light record that later updates of an existing sun are applied from. A sun without a
// colour gets the slightly warm 1, 0.96, 0.9. castsShadow is true here whatever the sun says; the
// sun's own flag travels as a separate argument of applyLight.
NativeLight sunLight(const NativeSun& sun) {
    NativeLight l;
    l.type = "directional";
    l.lumens = 10000;
    l.lux = sun.lux;
    l.innerDeg = 20;
    l.outerDeg = 40;
    l.rgb = sun.rgb.value_or(std::vector<float>{1.0f, 0.96f, 0.9f});
    l.castsShadow = true;
    l.radius = 12;
    l.emitterSize = 0.15f;
    l.priority = 0;
    return l;
}

// One worker thread, started on first use and shared by the stores that bring no decode queue of
// their own. Decodes run one after another, so two huge images are not unpacked in memory at the
// same time.
TaskQueue& sharedDecoders() {
    static ThreadPool pool("previs-hdri", 1);
    return pool;
}

// Back-off before retry n (1-based): min(2^(n−1), 60) s.
double backoff(int n) { return std::min(std::exp2(static_cast<double>(std::max(n - 1, 0))), 60.0); }

} // namespace

// Brings the downloader's answer to the main queue before handing it on, because the receivers
// touch store state that belongs to that queue. The inner lambdas are mutable so that callback and
// result can be moved through.
void DownloaderFileSource::fetch(const std::string& url, FetchCallback done) {
    downloader_.fetch(url, [done = std::move(done)](FetchResult r) mutable {
        onMain([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
    });
}

// ---- environment apply ----

void SceneStore::removeSun() {
    if (sunEntity) sunEntity->removeFromParent();
    sunEntity.reset();
}

// The new environment is stored before anything is derived from it, since helpers such as
// iblExponent read the env field and not the argument. The old one is kept to detect a changed
// exposure bias.
void SceneStore::applyEnv(const NativeEnv& newEnv) {
    const NativeEnv previous = env;
    env = newEnv;
    const float scale = lightScale();
    if (!env.sun) {
        removeSun();
    } else if (sunEntity) {
        // An existing sun is reconfigured in place, so its entity stays in the tree. A sun that
        // doesn't mention shadows casts them.
        services_.kit->applyLight(sunLight(*env.sun), *sunEntity, env.sun->castsShadow.value_or(true), scale);
        services_.kit->aimSun(*sunEntity, *env.sun, 0);
    } else {
        sunEntity = services_.kit->makeSun(*env.sun, 0, scale);
        if (sunEntity) root->addChild(sunEntity);
    }
    if (scene::isOS27OrLater()) {
        // Linear while the camera look takes scene light (a log signal), else the renderer's curve.
        cameraPost->setLinearToneMapping(
            services_.kit->applyToneMapping(*viewCamera, cameraPost->appliedLogSource().has_value()));
    } else if (previous.exposureBias != env.exposureBias) {
        // On these older systems the exposure bias is part of the light strengths instead of the
        // camera's tone mapping, so a changed bias means setting each light source again.
        // iblExponent adds the same bias for the image-based light.
        for (auto& [id, node] : nodes)
            if (node->lightSource) refreshLightSource(*node);
    }
    setRenderScale(clampedRenderScale(env.renderScale));
    setMsaa(env.msaa.value_or(true));
    // Good and bad stretches timed under the previous render scale say nothing about the one just
    // set, so both clocks start over.
    adaptiveGoodSince.reset();
    adaptiveBadSince.reset();
    const std::string mode = env.post.value_or("none");
    PostEffectResources::Bloom bloom;
    // Mode "bloom" turns this effect on for each system, "native" just before OS 27. Other modes,
    // or none given, leave it off.
    bloom.enabled = mode == "bloom" || (mode == "native" && !scene::isOS27OrLater());
    bloom.strength = env.bloomStrength.value_or(0.6f);
    bloom.threshold = env.bloomThreshold.value_or(0.85f);
    post->setBloom(bloom);

    const auto url = usableURL(env.hdriUrl);
    std::optional<std::string> key;
    // The yaw is part of the key because prepareHdri takes it while preparing the pixels: the same
    // picture at another angle is another load.
    if (url) key = hdriKey(*url, env.hdriYawDeg);
    const bool due = hdriRetryDue(key, env);
    bool start = false;
    // Three cases: a different key, including a change to or from no HDRI, drops the failure
    // history and starts anew; the same key with a retry due starts again and keeps its attempt
    // count; otherwise the current environment is re-applied, since its exponent may have changed.
    if (key != hdriLoadedUrl) {
        hdriFailure.reset();
        start = true;
    } else if (due) {
        start = true;
    } else if (environment) {
        applyIbl(*environment);
    }
    if (start) {
        // Set before the load has finished, so this is the key wanted now, not proof of a loaded
        // image. hdriWanted compares late results with it and discards those of an earlier
        // environment.
        hdriLoadedUrl = key;
        if (url) {
            startHdri(*url, env.hdriYawDeg.value_or(0.0f));
        } else {
            // appliedIbl is cleared along with the component; otherwise applyIbl could take the
            // same resource for already applied and skip it.
            environment.reset();
            appliedIbl.reset();
            iblEntity->remove<scene::ImageBasedLightComponent>();
        }
    }
    if (hooks.applyOutdoor) hooks.applyOutdoor();
    if (hooks.refreshRoom) hooks.refreshRoom(false);
    applyShadowBudget();
    // Raised last, so observers told of the new revision find lights, outdoor state and room
    // already updated.
    setEnvRevision(envRevision_ + 1);
}

// ---- model loads ----

std::optional<SceneStore::AssetRequest> SceneStore::assetRequest(const std::string& id, int generation) {
    // The generation tells whether the node is still the one the load was meant for. Success also
    // moves the node to the loading phase; a refusal leaves the phase as it was.
    auto it = nodes.find(id);
    if (it == nodes.end() || it->second->generation != generation) return std::nullopt;
    SceneNode& node = *it->second;
    const auto url = usableURL(node.object.assetUrl);
    if (!url) return std::nullopt;
    node.assetPhase = AssetPhase::of(AssetPhaseKind::loading);
    return AssetRequest{*url, node.object.assetFixups.value_or(std::vector<std::string>{}), node.object.assetHeight};
}

// Begins a fresh series of attempts, with the retry count and the one-time corrupt-file retry
// reset. A cached model is installed before this returns; otherwise the load goes through the
// timer with zero delay.
void SceneStore::startModelLoad(SceneNode& node, bool swapIn) {
    node.assetSwapIn = swapIn;
    node.assetAttempt = 0;
    node.assetRetriedCorrupt = false;
    node.assetFailedURL.reset();
    if (auto request = assetRequest(node.id, node.generation)) {
        if (auto model = services_.models->cachedInstance(request->url, request->fixups, this)) {
            installModel(model, *request, node);
            return;
        }
    }
    scheduleModelLoad(node, 0);
}

// Replaces the node's previous task, so an older wait or download can't deliver into it later. The
// timer carries id and generation instead of a node reference, because the node may be gone when
// it fires.
void SceneStore::scheduleModelLoad(SceneNode& node, double delay) {
    node.cancelAssetTask();
    auto task = std::make_shared<AssetTask>();
    node.assetTask = task;
    // Held weakly by its own timer, so cancelling never leaves a cycle.
    task->wait = afterOnMain(std::max(delay, 0.0), [weak = weak(), id = node.id, generation = node.generation,
                                                    weakTask = std::weak_ptr<AssetTask>(task)] {
        SceneStore* store = weak.get();
        auto t = weakTask.lock();
        if (store && t && !t->cancelled) store->runModelTask(id, generation, t);
    });
}

// The request is built again when the timer fires, so a retry uses the address, fixups and height
// the node has by then.
void SceneStore::runModelTask(const std::string& id, int generation, const std::shared_ptr<AssetTask>& task) {
    auto request = assetRequest(id, generation);
    if (!request) return;
    services_.models->load(request->url, request->fixups, this,
                           [weak = weak(), id, generation, task, request = *request](LoadResult result) {
                               // While the load ran, the task may have been cancelled, the store
                               // destroyed, or the node removed or rebuilt. Each case drops the
                               // result silently; the node is looked up again by id.
                               if (task->cancelled) return;
                               SceneStore* store = weak.get();
                               if (!store) return;
                               auto it = store->nodes.find(id);
                               if (it == store->nodes.end() || it->second->generation != generation) return;
                               SceneNode& node = *it->second;
                               // A successful answer holding no model takes the failure path too,
                               // as an unreadable file.
                               if (!result || !*result) {
                                   store->handleModelLoadFailure(result ? AssetError::unreadable(false, "prázdný model")
                                                                        : result.error(),
                                                                 request.url, node);
                                   return;
                               }
                               // Cleared just when it is still this task, so a newer one keeps its
                               // place.
                               if (node.assetTask == task) node.assetTask.reset();
                               store->installModel(*result, request, node);
                           });
}

// Has two ways in. A swap-in builds a complete new content entity before the old one is detached,
// so the old look stays until the replacement is ready. Otherwise the model takes the place of the
// children inside the existing content. The shared steps after both need node.content to be set.
void SceneStore::installModel(const scene::EntityRef& model, const AssetRequest& request, SceneNode& node) {
    scene::EntityRef wrapped = AssetLibrary::wrapModel(model, request.height);
    attachModelRig(node, wrapped);
    if (node.assetSwapIn) {
        scene::EntityRef content = scene::Entity::make("content");
        content->addChild(wrapped);
        services_.kit->attachLightModifier(node.object, *content);
        if (node.content) node.content->removeFromParent();
        installContent(node, content);
    } else {
        if (!node.content) return;
        // Copied first, because detaching a child changes the list being walked.
        const auto old = node.content->children();
        for (const auto& c : old) c->removeFromParent();
        node.content->addChild(wrapped);
        services_.kit->attachLightModifier(node.object, *node.content);
        // The bounds were measured from the children just removed.
        node.localBounds.reset();
        const bool room = hooks.isRoomAsset && hooks.isRoomAsset(node.object.assetUrl);
        AssetLibrary::forEachModel(*node.content, [&](scene::Entity& e) { attachIblReceiver(e, room); });
        refreshPickCollision(node);
        if (hooks.applyViewHiding) hooks.applyViewHiding(node);
    }
    node.hasLoadedModel = true;
    node.assetPhase = AssetPhase::of(AssetPhaseKind::loaded);
    node.visualKey = services_.kit->visualKey(node.object, true);
    services_.kit->attachLight(node.object, *node.content);
    // A pose that arrived before the model is applied now, so the actor doesn't stay in the
    // model's rest pose.
    if (node.object.kind == "actor" && node.object.skeleton)
        services_.kit->applyPose(*node.object.skeleton, *node.content);
    ++renderRevision;
    if (node.assetAttempt > 0)
        log_.info("Model ", lastPathComponent(request.url), " načten po ", node.assetAttempt, " opakováních");
    trianglesDirty = true;
    overlayDirty = true;
    refreshSelectionRing();
}

// Sorts a failure into four outcomes: one quick retry for a corrupt cached file, a final failure,
// a delayed retry, or stalled once the attempts are used up.
void SceneStore::handleModelLoadFailure(const AssetError& error, const std::string& url, SceneNode& node) {
    node.assetFailedURL = url;
    const std::string name = lastPathComponent(url);
    AssetFailure failure = AssetFailure::classify(error);
    if (failure.kind == AssetFailure::Kind::Unreadable) {
        // An unreadable file from the cache may just be a damaged copy, so it gets one more load
        // after 0.5 s without counting as an attempt. A second unreadable result, or one not from
        // the cache, is final.
        if (failure.fromCache && !node.assetRetriedCorrupt) {
            node.assetRetriedCorrupt = true;
            node.assetPhase = AssetPhase::retrying(false);
            scheduleModelLoad(node, 0.5);
            return;
        }
        failure = AssetFailure::permanent();
    }
    // This node's task was not cancelled (its result would have been
    // dropped), so a cancelled shared download is just a failed attempt.
    if (failure.kind == AssetFailure::Kind::Cancelled) failure = AssetFailure::transient();
    if (failure.kind == AssetFailure::Kind::Permanent) {
        node.assetTask.reset();
        node.assetPhase = AssetPhase::of(AssetPhaseKind::failed);
        log_.error("Model ", name, " nejde načíst: ", error.description());
        if (onError) onError("Model " + name + " nejde načíst");
        return;
    }
    const bool expired = failure.kind == AssetFailure::Kind::Expired;
    // The view is told about the expired address so it can supply another; the back-off below
    // continues meanwhile. The node's own address stands in when the failure names none.
    if (expired && onAssetExpired) onAssetExpired(failure.url.empty() ? url : failure.url);
    ++node.assetAttempt;
    if (node.assetAttempt < kMaxModelAttempts) {
        // The random factor spreads out nodes that failed together. Attempt 1 waits 0.8 to 1.2 s;
        // attempt 7 gives 2^6 = 64, capped at 60, so 48 to 72 s. Attempt 8 no longer passes the
        // limit and the node stalls.
        const double delay = backoff(node.assetAttempt) * (0.8 + 0.4 * random01());
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%f", delay);
        log_.error("Model ", name, " (pokus ", node.assetAttempt, "): ", error.description(), " → znovu za ", seconds,
                   " s");
        // Just the first failure of a series reaches the user; later ones go to the log.
        if (node.assetAttempt == 1 && onError) onError("Model " + name + " se nenačetl, zkouším znovu");
        node.assetPhase = AssetPhase::retrying(expired);
        scheduleModelLoad(node, delay);
        return;
    }
    // No timer is left running: a stalled node stays as it is until something outside starts
    // another load.
    node.assetTask.reset();
    node.assetPhase = AssetPhase::of(AssetPhaseKind::stalled);
    log_.error("Model ", name, ": ", node.assetAttempt, " pokusů nevyšlo, čekám na síť / retryAssets");
    if (onError) onError("Model " + name + " se nenačetl, zkusím to znovu po obnovení připojení");
}

// ---- HDRI ----

bool SceneStore::hdriRetryDue(const std::optional<std::string>& key, const NativeEnv& e) const {
    // A retry needs the same key, a non-permanent failure and at most 7 failed attempts. If the
    // address differs from the failed one although the key is equal, it is due at once; otherwise
    // the back-off time must have passed.
    if (key != hdriLoadedUrl) return false;
    if (!hdriFailure || hdriFailure->permanent || hdriFailure->attempt > kMaxHdriRetryAttempt) return false;
    if (!e.hdriUrl) return false;
    return hdriFailure->url != *e.hdriUrl || hdriFailure->notBefore <= now();
}

// Deferred to a later turn of the main queue, so a source that answers immediately can't call back
// into the middle of applyEnv.
void SceneStore::startHdri(const std::string& url, float yaw) {
    onMain([weak = weak(), url, yaw] {
        if (SceneStore* store = weak.get()) store->loadHdri(url, yaw);
    });
}

void SceneStore::loadHdri(const std::string& url, float yawDeg) {
    const float yaw = std::isfinite(yawDeg) ? yawDeg : 0.0f;
    const std::string key = hdriKey(url, yaw);
    services_.files->fetch(url, [weak = weak(), url, yaw, key](FetchResult result) {
        if (SceneStore* store = weak.get()) store->hdriFetched(url, yaw, key, std::move(result));
    });
}

void SceneStore::hdriFetched(const std::string& url, float yaw, const std::string& key, FetchResult result) {
    // A load the environment no longer wants is neither decoded nor reported.
    if (!hdriWanted(key)) return;
    if (!result) {
        hdriFailed(url, key, AssetFailure::classify(result.error()), result.error().description());
        return;
    }
    struct Outcome {
        std::optional<HdriDecodeError> decodeError;
        std::optional<EnvironmentResource> resource;
        float mean = 1.0f;
    };
    TaskQueue& queue = services_.decodeQueue ? *services_.decodeQueue : sharedDecoders();
    queue.post([weak = weak(), url, yaw, key, fetched = std::move(*result)] {
        // Carries the worker's result to the main queue, where store fields may be touched. The
        // worker itself holds just a weak pointer and doesn't look at the store.
        auto outcome = std::make_shared<Outcome>();
        HdriDecoded decoded = decodeHdri(fetched.file.string());
        if (!decoded.image) {
            outcome->decodeError = decoded.error;
        } else {
            // Moved, never copied: an 8192² image is a gigabyte of floats.
            auto prepared = prepareHdri(std::move(*decoded.image), yaw);
            // Lets go of what is left of the decoded image before the texture is made, to keep
            // peak memory down.
            decoded.image.reset();
            if (prepared) {
                outcome->mean = prepared->mean;
                HdriImage& image = prepared->image;
                auto texture = scene::TextureResource::makeRgba32Float(image.width, image.height, std::move(image.rgba),
                                                                       scene::TextureSemantic::hdrColor, false);
                if (texture) outcome->resource = *texture;
            }
        }
        onMain([weak, url, key, outcome] {
            SceneStore* store = weak.get();
            // Checked a second time, because the environment may have changed during the decode.
            if (!store || !store->hdriWanted(key)) return;
            // Reported to the user without recording a new failure or a retry time.
            if (outcome->decodeError == HdriDecodeError::notAnImage) {
                if (store->onError) store->onError("HDRI se nepodařilo přečíst");
                return;
            }
            // No resource means another decode error, a failed preparation or a refused texture.
            // It is recorded as permanent, so the same key is not tried again.
            if (!outcome->resource) {
                store->hdriFailed(url, key, AssetFailure::permanent(), "HDRI je příliš velké");
                return;
            }
            store->hdriFailure.reset();
            // The mean and the environment must be in place before applyIbl, because iblExponent
            // reads both.
            store->hdriMean = outcome->mean;
            store->environment = outcome->resource;
            store->appliedIbl.reset();
            store->applyIbl(*outcome->resource);
            store->setEnvRevision(store->envRevision_ + 1);
            ++store->renderRevision;
        });
    });
}

void SceneStore::hdriFailed(const std::string& url, const std::string& key, AssetFailure failure,
                            const std::string& why) {
    if (!hdriWanted(key)) return;
    // Nobody cancels an HDRI load of this store: a cancelled shared download
    // is one more failed attempt.
    if (failure.kind == AssetFailure::Kind::Cancelled) failure = AssetFailure::transient();
    if (failure.kind == AssetFailure::Kind::Expired && onAssetExpired)
        onAssetExpired(failure.url.empty() ? url : failure.url);
    // The count survives between attempts on the same key; a success or a different key clears it.
    const int previous = hdriFailure ? hdriFailure->attempt : 0;
    const int attempt = previous + 1;
    const bool permanent =
        failure.kind == AssetFailure::Kind::Unreadable || failure.kind == AssetFailure::Kind::Permanent;
    // The first failure waits about 2^0 = 1 s, the fourth 2^3 = 8 s, from the seventh on 60 s,
    // each varied by a fifth either way. No timer is set: the time is stored, and hdriRetryDue
    // compares it when asked.
    const double delay = std::min(std::exp2(static_cast<double>(previous)), 60.0);
    hdriFailure = HdriFailure{url, attempt, permanent, now() + delay * (0.8 + 0.4 * random01())};
    log_.error("HDRI (pokus ", attempt, "): ", why);
    if (attempt == 1 && onError) onError("HDRI se nenačetlo");
}

// ---- image-based light ----

float SceneStore::iblExponent() const {
    // The sky's own light takes its exponent unchanged, without exposure bias. This holds when no
    // HDRI is named and the active environment really is the sky's resource, not one left from
    // before.
    if (!env.hdriUrl && env.skyKey && env.iblExponent && hooks.skyEnvironment && environment) {
        const auto sky = hooks.skyEnvironment();
        if (sky && *sky == *environment) return *env.iblExponent;
    }
    // Chooses the exponent that brings the image's mean to the requested radiance: radiance 2 with
    // mean 0.5 gives log2(4) = 2, four times brighter. The floor of 1e-4 keeps a black image from
    // dividing by zero.
    if (env.iblRadiance && *env.iblRadiance > 0) return std::log2(*env.iblRadiance / std::max(hdriMean, 1e-4f));
    const float e = env.iblExponent.value_or(0.0f);
    return scene::isOS27OrLater() ? e : e + env.exposureBias.value_or(0.0f);
}

void SceneStore::applyIbl(const EnvironmentResource& resource) {
    const float exponent = iblExponent();
    // Skips the walk over the nodes when neither the resource nor the exponent has noticeably
    // changed; applyEnv comes here on each environment without a new load.
    if (appliedIbl && appliedIbl->first == resource && std::fabs(appliedIbl->second - exponent) < 1e-4f) return;
    appliedIbl = std::make_pair(resource, exponent);
    iblEntity->set(scene::ImageBasedLightComponent{resource, exponent});
    for (auto& [id, node] : nodes) {
        if (!node->content) continue;
        node->content->visit([this](scene::Entity& e) {
            if (e.has<scene::ModelComponent>()) attachIblReceiver(e, false);
        });
    }
    // The loop above pointed each model at the general light, so an active room has to hand its
    // own light out again, hence the forced refresh.
    if (roomActive && hooks.refreshRoom) hooks.refreshRoom(true);
}

// The room light goes just to entities whose name ends in "_hard", such as "floor_hard", and then
// only if the caller asks for it and the room is active. The length test keeps the subtraction
// from wrapping around on shorter names.
void SceneStore::attachIblReceiver(scene::Entity& entity, bool useRoom) {
    const std::string& n = entity.name();
    const bool hard = n.size() >= 5 && n.compare(n.size() - 5, 5, "_hard") == 0;
    const scene::EntityRef& light = useRoom && roomActive && hard ? roomLight : iblEntity;
    entity.set(scene::ImageBasedLightReceiverComponent{light});
}

} // namespace tarn::previs
