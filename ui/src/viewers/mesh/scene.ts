// The 3-D model scene: loading by extension, lights, camera placement and the check that
// the model drew anything at all. Kept apart from the component so the whole of three.js
// and its loaders land in this chunk only.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { RoomEnvironment } from 'three/addons/environments/RoomEnvironment.js';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { OBJLoader } from 'three/addons/loaders/OBJLoader.js';
import { PLYLoader } from 'three/addons/loaders/PLYLoader.js';
import { STLLoader } from 'three/addons/loaders/STLLoader.js';

const matte = () => new THREE.MeshStandardMaterial({ color: 0xd8cfc4, metalness: 0.05, roughness: 0.68, side: THREE.DoubleSide });

async function loadObject(bytes: Uint8Array, ext: string): Promise<THREE.Object3D> {
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  if (ext === 'stl' || ext === 'ply') {
    const geometry = ext === 'stl' ? new STLLoader().parse(buffer) : new PLYLoader().parse(buffer);
    if (!geometry.getAttribute('normal')) geometry.computeVertexNormals();
    return new THREE.Mesh(geometry, matte());
  }
  if (ext === 'obj') return new OBJLoader().parse(new TextDecoder('utf-8').decode(bytes));
  const gltf = await new GLTFLoader().parseAsync(buffer, '');
  return gltf.scene;
}

export interface MeshScene {
  triangles: number;
  empty: boolean;
  setWireframe(on: boolean): void;
  resetView(): void;
  dispose(): void;
}

export async function mountMesh(host: HTMLElement, bytes: Uint8Array, ext: string): Promise<MeshScene> {
  const object = await loadObject(bytes, ext);
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
  renderer.toneMapping = THREE.ACESFilmicToneMapping;
  renderer.toneMappingExposure = 1.05;
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFSoftShadowMap;
  const width = host.clientWidth || 640;
  const height = host.clientHeight || 420;
  renderer.setSize(width, height);
  host.appendChild(renderer.domElement);

  const scene = new THREE.Scene();
  const gradient = document.createElement('canvas');
  gradient.width = 2;
  gradient.height = 256;
  const g = gradient.getContext('2d');
  if (g) {
    const fill = g.createLinearGradient(0, 0, 0, 256);
    fill.addColorStop(0, '#f3ede4');
    fill.addColorStop(1, '#d8cdbe');
    g.fillStyle = fill;
    g.fillRect(0, 0, 2, 256);
  }
  const background = new THREE.CanvasTexture(gradient);
  const pmrem = new THREE.PMREMGenerator(renderer);
  scene.environment = pmrem.fromScene(new RoomEnvironment(), 0.04).texture;
  scene.add(new THREE.HemisphereLight(0xffffff, 0xd9cbb8, 1.15));
  const key = new THREE.DirectionalLight(0xfff4ea, 2.1);
  key.position.set(4, 8, 6);
  key.castShadow = true;
  key.shadow.mapSize.set(2048, 2048);
  key.shadow.bias = -0.0005;
  scene.add(key);
  const fillLight = new THREE.DirectionalLight(0xdfe6ff, 0.5);
  fillLight.position.set(-6, 3, -4);
  scene.add(fillLight);

  let triangles = 0;
  const materials: THREE.Material[] = [];
  object.traverse((child) => {
    const mesh = child as THREE.Mesh;
    if (!mesh.isMesh) return;
    mesh.castShadow = true;
    mesh.receiveShadow = true;
    if (!mesh.material) mesh.material = matte();
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
      m.side = THREE.DoubleSide;
      materials.push(m);
    }
    const geometry = mesh.geometry;
    triangles += geometry.index ? geometry.index.count / 3 : (geometry.getAttribute('position')?.count ?? 0) / 3;
  });

  const sphere = new THREE.Box3().setFromObject(object).getBoundingSphere(new THREE.Sphere());
  const r = sphere.radius > 0 && Number.isFinite(sphere.radius) ? sphere.radius : 1;
  object.position.sub(sphere.center.clone());
  scene.add(object);
  const ground = new THREE.Mesh(new THREE.PlaneGeometry(40 * r, 40 * r), new THREE.ShadowMaterial({ opacity: 0.16 }));
  ground.rotation.x = -Math.PI / 2;
  ground.position.y = -r * 1.001;
  ground.receiveShadow = true;
  scene.add(ground);
  const shadowCam = key.shadow.camera as THREE.OrthographicCamera;
  Object.assign(shadowCam, { left: -2 * r, right: 2 * r, top: 2 * r, bottom: -2 * r });
  shadowCam.updateProjectionMatrix();

  const camera = new THREE.PerspectiveCamera(45, width / height, r / 100, 100 * r);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = true;
  controls.dampingFactor = 0.08;
  const place = () => {
    const distance = (1.3 * r) / Math.sin(((45 / 2) * Math.PI) / 180);
    camera.position.copy(new THREE.Vector3(1, 0.7, 1).normalize().multiplyScalar(distance));
    controls.target.set(0, 0, 0);
    controls.update();
  };
  place();

  // Drawn once off-screen on magenta without a background: an export that produced no
  // visible geometry leaves (almost) every pixel magenta.
  renderer.setClearColor(0xff00ff, 1);
  scene.background = null;
  renderer.render(scene, camera);
  const gl = renderer.getContext();
  const pixels = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
  gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  let differ = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    if (!(pixels[i] > 250 && pixels[i + 1] < 5 && pixels[i + 2] > 250)) differ++;
  }
  const empty = differ < (pixels.length / 4) * 0.0008;
  scene.background = background;

  let frame = 0;
  const loop = () => {
    controls.update();
    renderer.render(scene, camera);
    frame = requestAnimationFrame(loop);
  };
  loop();
  const resize = new ResizeObserver(() => {
    const w = host.clientWidth || width;
    const h = host.clientHeight || height;
    renderer.setSize(w, h);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
  });
  resize.observe(host);

  return {
    triangles: Math.round(triangles),
    empty,
    setWireframe(on) {
      for (const m of materials) {
        const s = m as THREE.MeshStandardMaterial;
        s.wireframe = on;
        if ('color' in s && s.color) s.userData.color ??= s.color.getHex();
        if (s.color) s.color.setHex(on ? 0x6b6155 : (s.userData.color as number));
      }
    },
    resetView: place,
    dispose() {
      cancelAnimationFrame(frame);
      resize.disconnect();
      controls.dispose();
      pmrem.dispose();
      renderer.dispose();
      renderer.domElement.remove();
    },
  };
}
