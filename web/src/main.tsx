import "./style/index.css";
import { bootstrap } from "./app/bootstrap";

bootstrap();
